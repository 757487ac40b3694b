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

// Replies carry signed download addresses and session tokens: wherever reading stops, the
// error tells where and why, never what it read.
TEST(JsonParse, ErrorsQuoteNoValueOfTheText) {
    const std::string secret = "X-Signature=5f0c2e9a";
    const std::string url = "https://files.example/Lumbrin-1.0.0.zip?" + secret;
    const std::string cases[] = {
        R"({"url":")" + url + "\n\"}",
        R"({"url":")" + url,
        R"({"url":")" + url + R"(\q"})",
        R"({"url":")" + url + R"(" "sha256":"ab"})",
        R"({"url":")" + url + R"("} trailing)",
        R"({"url":)" + url + "}",
        R"({"size":1e999,"url":")" + url + R"("})",
        R"({"url":")" + url + R"(","size":)" + std::string(400, '9') + "e999}",
        R"({"url":")" + url + "\xff\"}",
    };
    for (const auto& text : cases) {
        const std::string error = error_of(text);
        EXPECT_TRUE(error.starts_with("malformed JSON")) << text << " -> " << error;
        EXPECT_EQ(error.find("X-Signature"), std::string::npos) << text << " -> " << error;
        EXPECT_EQ(error.find("files.example"), std::string::npos) << text << " -> " << error;
    }
}

TEST(JsonParse, SameKeyInSiblingObjectsIsFine) {
    EXPECT_TRUE(parse(R"({"a":{"k":1},"b":{"k":2},"k":3})").has_value());
    EXPECT_TRUE(parse(" {} \n").has_value());
}

TEST(JsonParse, ErrorTextsAreTheReadersOwn) {
    struct Case {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"{x}",
         "malformed JSON: parse error at line 1, column 2: syntax error while parsing object "
         "key - invalid literal; expected string literal"},
        {"{\"a\":1,}",
         "malformed JSON: parse error at line 1, column 8: syntax error while parsing "
         "object key - unexpected '}'; expected string literal"},
        {"[-]",
         "malformed JSON: parse error at line 1, column 3: syntax error while parsing value - "
         "invalid number; expected digit after '-'"},
        {"\"a\nb\"", "malformed JSON: parse error at line 2, column 0: syntax error while parsing "
                     "value - invalid string: control character U+000A (LF) must be escaped to "
                     "\\u000A or \\n"},
        {"[1e999]", "malformed JSON: number overflow"},
        {"", "malformed JSON: parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {"{\"a\":{\"b\":1},\"a\":2}", "duplicate member \"a\""},
        {"{\"\\u0061\":1,\"a\":2}", "duplicate member \"a\""},
        {"{\"\":1,\"\":2}", "duplicate member \"\""},
        {"{\"a\\nb\":1,\"a\\nb\":2}", "duplicate member \"a\\nb\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// Many objects side by side was the case that took the callback reader quadratic time; here
// it only has to be read and produce the same value as the library's own reader.
TEST(JsonParse, ReadsWhatTheLibraryReads) {
    std::string many = "[";
    for (int i = 0; i < 2000; ++i)
        many += i == 0 ? "{\"k\":{}}" : ",{\"k\":{}}";
    many += "]";
    const std::string documents[] = {
        many,
        R"({"version":"1.4.0","files":{"mac":{"path":"p","sha256":"ab","size":3},"win64":null}})",
        R"([1,-2,3.5,1e3,18446744073709551615,-9223372036854775808,true,false,null,"s\u00e9\n"])",
        "  \"top-level string\"\n",
        "0",
    };
    for (const auto& document : documents) {
        auto value = parse(document);
        ASSERT_TRUE(value) << value.error().text();
        EXPECT_EQ(*value, Value::parse(document));
        EXPECT_EQ(value->dump(), Value::parse(document).dump());
    }
}

TEST(JsonParse, NestingIsBounded) {
    // `depth` containers, each the only content of the one around it.
    const auto arrays = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 1; i < depth; ++i)
            text += "{\"a\":";
        return text + "{}" + std::string(depth - 1, '}');
    };
    const std::string too_deep = "JSON nested deeper than 128 levels";
    EXPECT_TRUE(parse(arrays(max_depth)).has_value());
    EXPECT_TRUE(parse(objects(max_depth)).has_value());
    EXPECT_EQ(error_of(arrays(max_depth + 1)), too_deep);
    EXPECT_EQ(error_of(objects(max_depth + 1)), too_deep);
    EXPECT_EQ(error_of(arrays(500'000)), too_deep);
    // The first problem wins: a repeated key before the limit is reported as such.
    EXPECT_EQ(error_of("{\"a\":1,\"a\":" + arrays(max_depth + 1) + "}"), "duplicate member \"a\"");
}

// A hostile reply must not turn the one line of an error into megabytes or several lines.
TEST(JsonParse, ForeignTextInErrorsIsLeftOutOrShortenedAndKeptOnOneLine) {
    const std::string digits(64 * 1024, '9');
    const std::string letters(64 * 1024, 'k');
    const auto column = [](std::size_t n) { return "column " + std::to_string(n) + ": "; };
    const std::string cut = "\u2026";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[" + digits + "e9]", "malformed JSON: number overflow"},
        {"\"" + letters, "malformed JSON: parse error at line 1, " + column(letters.size() + 2) +
                             "syntax error while parsing value - invalid string: missing closing "
                             "quote"},
        {"[1 \"" + letters + "\\x\"]", "malformed JSON: parse error at line 1, " +
                                           column(letters.size() + 6) +
                                           "syntax error while parsing array - invalid string: "
                                           "forbidden character after backslash; expected ']'"},
        {"{\"" + letters + "\":1,\"" + letters + "\":2}",
         "duplicate member \"" + std::string(200, 'k') + cut + "\""},
        {"{\"a\\u2028b\\r\":1,\"a\\u2028b\\r\":2}", "duplicate member \"a\\u{2028}b\\r\""},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_EQ(error, c.error);
        EXPECT_LT(error.size(), 400u);
    }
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
