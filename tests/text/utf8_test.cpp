/*
 * Tests the UTF-8 encoder, decoder, validator and repair against a table of well-formed byte
 * ranges and against each other. The table tests take a row's lowest or highest sequence, push one
 * byte out of range or cut the end off, and check where the decoder stops. The later tests run
 * through every code point and every two-byte text, then through fixed examples of replacement and
 * iteration.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace lumbrin::text {
namespace {

std::string bytes(std::initializer_list<std::uint8_t> list) {
    return std::string(list.begin(), list.end());
}

std::string encoded(char32_t code_point) {
    std::string out;
    append_utf8(out, code_point);
    return out;
}

// Both ends are inclusive.
struct ByteRange {
    std::uint8_t low;
    std::uint8_t high;
};

// Unicode's table of well-formed byte sequences, row by row: the code points a row covers and
// the range each of its bytes may take.
struct Row {
    char32_t first;
    char32_t last;
    std::vector<ByteRange> ranges;
};

// Rows split wherever the second byte's range narrows: E0 needs A0 or more and F0 needs 90 or more
// to shut out overlong forms, ED stops at 9F before the surrogates, and F4 stops at 8F, where
// U+10FFFF ends. So no row covers D800 to DFFF.
const Row well_formed_rows[] = {
    {0x0000, 0x007F, {{0x00, 0x7F}}},
    {0x0080, 0x07FF, {{0xC2, 0xDF}, {0x80, 0xBF}}},
    {0x0800, 0x0FFF, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}},
    {0x1000, 0xCFFF, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xD000, 0xD7FF, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}},
    {0xE000, 0xFFFF, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0x10000, 0x3FFFF, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0x40000, 0xFFFFF, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0x100000, 0x10FFFF, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

// Byte order follows code point order in UTF-8, so taking each range's low end spells the row's
// first code point: E0 A0 80 is U+0800.
std::string lowest(const Row& row) {
    std::string out;
    for (const auto& range : row.ranges)
        out += static_cast<char>(range.low);
    return out;
}

std::string highest(const Row& row) {
    std::string out;
    for (const auto& range : row.ranges)
        out += static_cast<char>(range.high);
    return out;
}

TEST(Utf8WellFormedTable, EachRowDecodesFromItsFirstToItsLastCodePoint) {
    for (const auto& row : well_formed_rows) {
        SCOPED_TRACE(testing::Message() << "row U+" << std::hex << std::uint32_t(row.first));
        for (const auto& [text, code_point] :
             {std::pair{lowest(row), row.first}, std::pair{highest(row), row.last}}) {
            const Decoded decoded = decode_first(text);
            EXPECT_TRUE(decoded.well_formed);
            EXPECT_EQ(decoded.code_point, code_point);
            EXPECT_EQ(decoded.length, row.ranges.size());
            EXPECT_TRUE(is_valid_utf8(text));
            EXPECT_EQ(encoded(code_point), text);
        }
    }
}

// A byte just outside its range ends the sequence there: the bytes before it are one maximal
// ill-formed subpart (one U+FFFD), and the outside byte starts the next character.
TEST(Utf8WellFormedTable, AByteJustOutsideItsRangeEndsTheSubpartBeforeIt) {
    for (const auto& row : well_formed_rows) {
        // Starts at 1 because a lead byte outside its range may belong to another row; the
        // one-byte row is skipped this way.
        for (std::size_t position = 1; position < row.ranges.size(); ++position) {
            const ByteRange range = row.ranges[position];
            // An int, so the steps past either end cannot wrap in eight bits. For the second byte
            // of the E0 row the two values are 9F and C0, and decoding must stop after E0 with
            // length 1.
            for (int outside : {range.low - 1, range.high + 1}) {
                std::string text = lowest(row);
                text[position] = static_cast<char>(outside);
                SCOPED_TRACE(testing::Message() << "row U+" << std::hex << std::uint32_t(row.first)
                                                << " byte " << position << " = " << outside);
                const Decoded decoded = decode_first(text);
                EXPECT_FALSE(decoded.well_formed);
                EXPECT_EQ(decoded.code_point, replacement_character);
                EXPECT_EQ(decoded.length, position);
                EXPECT_FALSE(is_valid_utf8(text));
            }
        }
    }
}

TEST(Utf8WellFormedTable, ACutOffSequenceIsOneSubpart) {
    for (const auto& row : well_formed_rows) {
        const std::string whole = highest(row);
        for (std::size_t kept = 1; kept < whole.size(); ++kept) {
            const Decoded decoded = decode_first(whole.substr(0, kept));
            EXPECT_FALSE(decoded.well_formed) << std::hex << std::uint32_t(row.first);
            EXPECT_EQ(decoded.length, kept) << std::hex << std::uint32_t(row.first);
            // The letter cannot continue a sequence, so it must survive behind a single U+FFFD
            // instead of being swallowed.
            EXPECT_EQ(to_valid_utf8(whole.substr(0, kept) + "a"), "\uFFFDa");
        }
    }
}

TEST(Utf8WellFormedTable, BytesThatStartNoRowAreOneSubpartEach) {
    // Trail bytes, the overlong leads C0 and C1, and the leads past U+10FFFF.
    for (int byte : {0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF}) {
        // Three trail bytes follow, enough to tempt a decoder that goes by the lead byte's length
        // bits; the subpart must still be one byte.
        const std::string text = bytes({static_cast<std::uint8_t>(byte), 0x80, 0x80, 0x80});
        const Decoded decoded = decode_first(text);
        EXPECT_FALSE(decoded.well_formed) << std::hex << byte;
        EXPECT_EQ(decoded.length, 1u) << std::hex << byte;
    }
}

TEST(Utf8, EveryScalarValueRoundTripsAndNoSurrogateDecodes) {
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        const std::string text = encoded(code_point);
        const Decoded decoded = decode_first(text);
        const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
        // The first comparison catches both a scalar value that fails to decode and a surrogate
        // that decodes. Plain comparisons keep over a million rounds free of assertion macros, and
        // the return stops at the first failure.
        if (decoded.well_formed == surrogate || (!surrogate && decoded.code_point != code_point) ||
            (!surrogate && decoded.length != text.size())) {
            ADD_FAILURE() << "U+" << std::hex << std::uint32_t(code_point);
            return;
        }
    }
}

TEST(Utf8, ValidityOfEveryTwoByteText) {
    // A text is valid exactly when it is the encoding of scalar values, which the encoder
    // (written separately from the decoder) says independently.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const std::string text =
                bytes({static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)});
            bool expected = first < 0x80 && second < 0x80;
            // C3 A9 gives (03 << 6) | 29 = E9, whose encoding is C3 A9 again. Leads C0 and C1 are
            // left out, since they could only spell overlong ASCII.
            if (first >= 0xC2 && first <= 0xDF && second >= 0x80 && second <= 0xBF)
                expected = encoded(((first & 0x1F) << 6) | (second & 0x3F)) == text;
            if (is_valid_utf8(text) != expected) {
                ADD_FAILURE() << std::hex << first << " " << second;
                return;
            }
        }
    }
}

TEST(Utf8, ReplacementOfMaximalSubparts) {
    const struct {
        std::string input;
        std::string output;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        // Unicode's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong "/"
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},           // overlong "/"
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogate D800
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xE3\x80 ", "\uFFFD "},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.input), c.output);
        // No input holds a U+FFFD of its own, and replacement must change just ill-formed text, so
        // unchanged means valid.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.output);
    }
}

TEST(Utf8, ForEachCharacterVisitsInOrderAndStopsWhenAsked) {
    std::vector<std::pair<std::size_t, char32_t>> seen;
    // Offsets count bytes: é fills 1 and 2, FF is a lone ill-formed byte at 3, and U+2028 starts
    // at 4. Returning false there ends the walk, so z is not visited.
    for_each_character("a\xC3\xA9\xFF\xE2\x80\xA8z", [&](std::size_t at, Decoded character) {
        seen.emplace_back(at, character.code_point);
        return character.code_point != 0x2028;
    });
    const std::vector<std::pair<std::size_t, char32_t>> expected = {
        {0, U'a'}, {1, 0xE9}, {3, replacement_character}, {4, 0x2028}};
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace lumbrin::text
