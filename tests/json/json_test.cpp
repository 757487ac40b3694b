#include "json/json.hpp"

#include <gtest/gtest.h>

namespace lumbrin::json {
namespace {

std::string error_of(std::string_view text) {
    auto v = parse(text);
    return v ? std::string("no error") : v.error().text();
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneValue) {
    struct Case {
        std::string_view text;
        std::string_view error_start;
    } cases[] = {
        {"", "malformed JSON: "},
        {"{", "malformed JSON: "},
        {"{} x", "malformed JSON: "},
        {"{\"a\":1,}", "malformed JSON: "},
        {"\"\xff\"", "malformed JSON: "},
        {"{\"a\":1,\"a\":2}", "duplicate member \"a\""},
        {"{\"o\":{\"k\":1,\"k\":1}}", "duplicate member \"k\""},
        {"[{\"k\":1,\"k\":1}]", "duplicate member \"k\""},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(error_of(c.text).starts_with(c.error_start))
            << c.text << " -> " << error_of(c.text);
    EXPECT_NE(error_of("{x}").find("line 1, column 2"), std::string::npos) << error_of("{x}");
}

TEST(JsonParse, SameKeyInSiblingObjectsIsFine) {
    EXPECT_TRUE(parse(R"({"a":{"k":1},"b":{"k":2},"k":3})").has_value());
    EXPECT_TRUE(parse(" {} \n").has_value());
}

TEST(JsonRecord, ReadsRequiredAndOptionalMembers) {
    auto value = parse(R"({"s":"x","b":true,"n":18446744073709551615,"i":-5,"nul":null,
                           "o":{"k":"v"},"extra":[1,2]})");
    ASSERT_TRUE(value);
    auto record = Record::open(*value);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->string("s").value(), "x");
    EXPECT_TRUE(record->boolean("b").value());
    EXPECT_EQ(record->u64("n").value(), 18446744073709551615ull);
    EXPECT_EQ(record->i64("i").value(), -5);
    EXPECT_EQ(record->optional_string("missing").value(), std::nullopt);
    EXPECT_EQ(record->optional_string("nul").value(), std::nullopt);
    EXPECT_EQ(record->record("o")->string("k").value(), "v");
    EXPECT_FALSE(record->optional_record("nul").value().has_value());
}

TEST(JsonRecord, ErrorsNameTheMemberAndTheProblem) {
    auto value = parse(R"({"s":1,"neg":-1,"frac":1.5,"big":18446744073709551616,
                           "str":"12","o":{"size":"3"},"i":9223372036854775808})");
    ASSERT_TRUE(value);
    auto r = *Record::open(*value);
    EXPECT_EQ(r.string("missing").error().text(), "missing member \"missing\"");
    EXPECT_EQ(r.string("s").error().text(), "s: expected a string, found integer");
    EXPECT_EQ(r.u64("neg").error().text(),
              "neg: expected an integer from 0 to 18446744073709551615, found -1");
    EXPECT_TRUE(r.u64("frac").error().text().starts_with("frac: expected an integer from 0"));
    EXPECT_TRUE(r.u64("big").error().text().starts_with("big: expected an integer from 0"));
    EXPECT_EQ(r.u64("str").error().text(), "str: expected a non-negative integer, found string");
    EXPECT_EQ(r.record("o")->u64("size").error().text(),
              "o.size: expected a non-negative integer, found string");
    EXPECT_EQ(r.record("o")->string("path").error().text(), "missing member \"o.path\"");
    EXPECT_TRUE(r.i64("i").error().text().starts_with("i: expected a 64-bit signed integer"));
    EXPECT_EQ(r.record("s").error().text(), "s: expected an object, found integer");
}

TEST(JsonRecord, ArrayFormReadsFieldsByPosition) {
    auto value = parse(R"(["tok", {"name":"n"}])");
    ASSERT_TRUE(value);
    EXPECT_FALSE(Record::open(*value).has_value());
    auto r = Record::open(*value, "", ArrayForm::Accepted, {"session", "player"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->string("session").value(), "tok");
    EXPECT_EQ(r->record("player")->string("name").value(), "n");

    auto wrong_length = Record::open(*value, "", ArrayForm::Accepted, {"a", "b", "c"});
    EXPECT_EQ(wrong_length.error().text(), "the record: expected an array of 3 elements, found 2");
}

} // namespace
} // namespace lumbrin::json
