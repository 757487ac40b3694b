#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace lumbrin::text {
namespace {

std::string encoded(char32_t code_point) {
    std::string out;
    append_utf8(out, code_point);
    return out;
}

const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                0x2029, 0x202F, 0x205F, 0x3000};

TEST(WhiteSpace, ExactlyTheTwentyFiveCharactersOfTheProperty) {
    std::size_t count = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        count += is_white_space(c) ? 1 : 0;
    EXPECT_EQ(count, std::size(white_space));
    for (char32_t c : white_space)
        EXPECT_TRUE(is_white_space(c)) << std::hex << std::uint32_t(c);
}

TEST(TrimWhiteSpace, EveryWhiteSpaceCharacterIsTrimmed) {
    for (char32_t c : white_space) {
        const std::string padded = encoded(c) + "AB C" + encoded(c) + encoded(c);
        EXPECT_EQ(trim_white_space(padded), "AB C") << std::hex << std::uint32_t(c);
        EXPECT_TRUE(is_blank(encoded(c) + encoded(c))) << std::hex << std::uint32_t(c);
    }
}

TEST(TrimWhiteSpace, OtherCharactersStay) {
    // Format characters that look blank but are not White_Space: zero width space, word
    // joiner, byte order mark, Mongolian vowel separator; plus ordinary text.
    const char32_t kept[] = {0x200B, 0x2060, 0xFEFF, 0x180E, 0x1F600, U'a', U'é', 0x00};
    for (char32_t c : kept) {
        const std::string text = encoded(c) + "x" + encoded(c);
        EXPECT_EQ(trim_white_space(" " + text + "\n"), text) << std::hex << std::uint32_t(c);
        EXPECT_FALSE(is_blank(encoded(c))) << std::hex << std::uint32_t(c);
    }
}

TEST(TrimWhiteSpace, EdgeCases) {
    const struct {
        std::string input;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n" + encoded(0x3000), ""},
        {"  CODE-1234\r\n", "CODE-1234"},
        {"a  b", "a  b"},
        // A stray byte is a character of its own, never mistaken for white space, and a
        // cut-off sequence does not hide the white space after it.
        {" \xFF ", "\xFF"},
        {"\xE3\x80 ", "\xE3\x80"},
        {" \xE2\x80", "\xE2\x80"},
        // U+0085 and U+00A0 only as whole characters: their trail bytes alone are not white
        // space, nor is an overlong form of a space.
        {"x\x85", "x\x85"},
        {"\xA0x", "\xA0x"},
        {"\xC0\xA0", "\xC0\xA0"},
        // A surrogate's bytes are never white space, however they are combined.
        {"\xED\xA0\x80 ", "\xED\xA0\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.input;
        EXPECT_EQ(is_blank(c.input), c.trimmed.empty()) << c.input;
    }
}

} // namespace
} // namespace lumbrin::text
