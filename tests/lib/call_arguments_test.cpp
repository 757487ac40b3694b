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
