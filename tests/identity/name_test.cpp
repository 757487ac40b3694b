#include <gtest/gtest.h>

#include "identity/name.hpp"
#include "text/utf8.hpp"

namespace lumbrin::identity {
namespace {

// UTF-8 of a code point, so the tables can name characters by number.
std::string utf8(char32_t c) {
    std::string out;
    text::append_utf8(out, c);
    return out;
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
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
        // A byte that is not UTF-8 is a character of its own, never a letter.
        {"a\xE3\x80", characters},
        {"a\xFF", length},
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
