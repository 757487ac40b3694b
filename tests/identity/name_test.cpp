#include <gtest/gtest.h>

#include "identity/name.hpp"

namespace lumbrin::identity {
namespace {

// UTF-8 of a code point, so the tables can name characters by number.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(TrimWhiteSpace, EveryWhiteSpaceCharacterIsTrimmed) {
    const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : white_space) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
        const std::string padded = utf8(c) + "AB C" + utf8(c) + utf8(c);
        EXPECT_EQ(trim_white_space(padded), "AB C") << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(TrimWhiteSpace, OtherCharactersStay) {
    // Format characters that look blank but are not White_Space: zero width space, word
    // joiner, byte order mark, Mongolian vowel separator; plus ordinary text.
    const char32_t kept[] = {0x200B, 0x2060, 0xFEFF, 0x180E, 0x1F600, U'a', U'é', 0x00};
    for (char32_t c : kept) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
        const std::string text = utf8(c) + "x" + utf8(c);
        EXPECT_EQ(trim_white_space(" " + text + "\n"), text)
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(TrimWhiteSpace, EdgeCases) {
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_EQ(trim_white_space(" \t\r\n" + utf8(0x3000)), "");
    EXPECT_EQ(trim_white_space("  CODE-1234\r\n"), "CODE-1234");
    EXPECT_EQ(trim_white_space("a  b"), "a  b");
    // A stray byte is a character of its own, never mistaken for white space, and a cut-off
    // sequence does not hide the white space after it.
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
    EXPECT_EQ(trim_white_space("\xE3\x80 "), "\xE3\x80");
    // U+0085 and U+00A0 only as whole characters: their trail bytes alone are not white space.
    EXPECT_EQ(trim_white_space("x\x85"), "x\x85");
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain " + utf8(0xE9) + utf8(0x3000) + utf8(0x1F600)));
    const std::string invalid[] = {"\xFF",         "\xC0\xAF",         "\xE0\x80\xAF",
                                   "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE3\x80",
                                   "ab\x80"};
    for (const auto& text : invalid)
        EXPECT_FALSE(is_valid_utf8(text));
}

TEST(ValidateName, Rules) {
    const std::string length = "the name must be 3-16 characters";
    const std::string characters = "the name may only contain letters, digits, spaces, _ and -";
    const std::string space = "the name cannot start or end with a space";
    const struct {
        std::string name;
        std::string error; // empty: valid
    } cases[] = {
        {"ab", length},
        {"abcdefghijklmnopq", length},
        {"", length},
        {"abc", ""},
        {"Abcdefg hijklmno", ""}, // 16 with a space inside
        {"a_b-c 9", ""},
        {"a    b", ""},
        {"a.b", characters},
        {"caf" + utf8(0xE9), characters},
        // Length counts characters, not bytes: 16 accented letters are 32 bytes but 16
        // characters (so the character rule speaks), 2 are 4 bytes but too short.
        {repeat(utf8(0xE9), 16), characters},
        {repeat(utf8(0xE9), 17), length},
        {utf8(0xE9) + utf8(0xE9), length},
        {"abc" + utf8(0x1F600), characters},
        {"ab\t", characters},
        {" abc", space},
        {"abc ", space},
        {"   ", space},
        // Length is checked first, then characters, then spaces.
        {" .", length},
        {" a.b", characters},
    };
    for (const auto& c : cases) {
        auto result = validate_name(c.name);
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        else if (result)
            ADD_FAILURE() << c.name << " passed";
        else
            EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

} // namespace
} // namespace lumbrin::identity
