#include <gtest/gtest.h>

#include <string>

#include "text/ascii.hpp"

namespace lumbrin::text {
namespace {

TEST(Ascii, LetterCaseIsIgnoredForAsciiLettersOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"ETag", "etag", true},
        {"Content-Range", "CONTENT-RANGE", true},
        {"", "", true},
        {"ETag", "ETags", false},
        // Neighbours of the letters in ASCII: '@' and '`', '[' and '{' are not each other's case.
        {"@[", "`{", false},
        // Bytes past ASCII stay what they are: "\xC3\x84" is not "\xC3\xA4".
        {"\xC3\x84", "\xC3\xA4", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equal_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://gate", "https:"));
    EXPECT_TRUE(starts_with_ignoring_ascii_case("https:", "https:"));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https:"));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("xhttps:", "https:"));
    EXPECT_EQ(ascii_lowered("ABCdef0123\xC3\x84@[`{"), "abcdef0123\xC3\x84@[`{");
}

} // namespace
} // namespace lumbrin::text
