#include "lib/call_arguments.hpp"

#include <gtest/gtest.h>

namespace lumbrin::lib {
namespace {

constexpr std::string_view sources[] = {"archive", "gate"};

// One command's arguments of each type: a required text, an integer within bounds, an optional
// choice.
constexpr ArgumentDescriptor declared[] = {
    {.key = "code"},
    {.key = "limit", .type = ArgumentType::Integer, .min = 0, .max = 1000},
    {.key = "source",
     .type = ArgumentType::Choice,
     .presence = Presence::Optional,
     .choices = sources},
};

std::expected<CallArguments, std::string> read(std::string_view json) {
    return CallArguments::read("demo", declared, json);
}

TEST(CallArguments, EachTypeIsReadOnceWithItsValue) {
    auto args = read(R"({"code":"AB-1","limit":1000,"source":"gate","other":[1]})");
    ASSERT_TRUE(args.has_value()) << args.error();
    EXPECT_EQ(args->text("code"), "AB-1");
    EXPECT_EQ(args->integer("limit"), 1000);
    EXPECT_EQ(args->choice("source"), "gate");
    // The descriptor's own text, not a copy of the request's.
    EXPECT_EQ(args->choice("source").data(), sources[1].data());

    auto bare = read(R"({"limit":0,"code":""})");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(bare->text("code"), "");
    EXPECT_EQ(bare->integer("limit"), 0);
    EXPECT_FALSE(bare->has("source"));
    EXPECT_EQ(bare->choice("source"), "");
}

TEST(CallArguments, EveryRefusalNamesTheCommandTheKeyAndWhatCame) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"limit":1})", R"(command demo is missing its "code" argument)"},
        {R"({"code":"x"})", R"(command demo is missing its "limit" argument)"},
        {R"({"code":7,"limit":1})", R"(command demo expects "code" as a string, not integer)"},
        {R"({"code":null,"limit":1})", R"(command demo expects "code" as a string, not null)"},
        {R"({"code":"x","limit":"5"})",
         R"(command demo expects "limit" as an integer from 0 to 1000, not string)"},
        {R"({"code":"x","limit":2.5})",
         R"(command demo expects "limit" as an integer from 0 to 1000, not number)"},
        {R"({"code":"x","limit":true})",
         R"(command demo expects "limit" as an integer from 0 to 1000, not boolean)"},
        {R"({"code":"x","limit":-1})",
         R"(command demo expects "limit" as an integer from 0 to 1000, not -1)"},
        {R"({"code":"x","limit":1001})",
         R"(command demo expects "limit" as an integer from 0 to 1000, not 1001)"},
        {R"({"code":"x","limit":18446744073709551615})",
         R"(command demo expects "limit" as an integer from 0 to 1000, not 18446744073709551615)"},
        {R"({"code":"x","limit":1,"source":"Gate"})",
         R"(command demo expects "source" as one of "archive", "gate", not "Gate")"},
        {R"({"code":"x","limit":1,"source":"a\"b"})",
         R"(command demo expects "source" as one of "archive", "gate", not "a\"b")"},
        {R"({"code":"x","limit":1,"source":["gate"]})",
         R"(command demo expects "source" as one of "archive", "gate", not array)"},
        {R"({"code":"x","limit":1,"source":null})",
         R"(command demo expects "source" as one of "archive", "gate", not null)"},
        {"[]", "invalid arguments for command demo: expected a JSON object, got array"},
        {"7", "invalid arguments for command demo: expected a JSON object, got integer"},
    };
    for (const auto& c : cases) {
        auto args = read(c.json);
        ASSERT_FALSE(args.has_value()) << c.json;
        EXPECT_EQ(args.error(), c.error) << c.json;
    }
    auto twice = read(R"({"code":"x","code":"y","limit":1})");
    ASSERT_FALSE(twice.has_value());
    EXPECT_TRUE(twice.error().starts_with("invalid arguments for command demo: ")) << twice.error();
}

TEST(CallArguments, ACommandWithoutArgumentsTakesAnyObjectAndNothingElse) {
    for (const char* json : {"", "{}", R"({"code":1})"})
        EXPECT_TRUE(CallArguments::read("get_status", {}, json).has_value()) << json;
    EXPECT_EQ(CallArguments::read("get_status", {}, "null").error(),
              "invalid arguments for command get_status: expected a JSON object, got null");
}

} // namespace
} // namespace lumbrin::lib

namespace lumbrin::lib {
namespace {

constexpr ArgumentDescriptor rate_declared[] = {
    {.key = "rate", .type = ArgumentType::ByteRate, .presence = Presence::Optional, .min = 1}};

// A speed is bytes per second or null for none; leaving it out is a third answer, told by has.
TEST(CallArguments, AByteRateIsAPositiveIntegerOrNull) {
    auto given = CallArguments::read("demo", rate_declared, R"({"rate":5242880})");
    ASSERT_TRUE(given.has_value()) << given.error();
    EXPECT_TRUE(given->has("rate"));
    EXPECT_EQ(given->rate("rate"), 5242880u);

    auto none = CallArguments::read("demo", rate_declared, R"({"rate":null})");
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->has("rate"));
    EXPECT_EQ(none->rate("rate"), std::nullopt);

    auto absent = CallArguments::read("demo", rate_declared, "{}");
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(absent->has("rate"));
    EXPECT_EQ(absent->rate("rate"), std::nullopt);

    const struct {
        const char* json;
        const char* error;
    } refused[] = {
        {R"({"rate":0})", "0"},           {R"({"rate":-5})", "-5"},
        {R"({"rate":1.5})", "number"},    {R"({"rate":"5M"})", "string"},
        {R"({"rate":false})", "boolean"},
    };
    for (const auto& c : refused) {
        auto args = CallArguments::read("demo", rate_declared, c.json);
        ASSERT_FALSE(args.has_value()) << c.json;
        EXPECT_EQ(args.error(),
                  std::string(R"(command demo expects "rate" as an integer from 1 to )"
                              R"(9223372036854775807 or null, not )") +
                      c.error)
            << c.json;
    }
}

} // namespace
} // namespace lumbrin::lib
