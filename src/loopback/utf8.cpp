/*
 * Walks bytes as UTF-8 one sequence at a time. sequence_length judges the sequence at the front of
 * a view; the validity check, the lossy conversion and the trimming at the front are loops that
 * take that many bytes off and ask again. Code points are decoded only to test for white space,
 * after sequence_length has accepted the bytes. Nothing is kept between calls, and trim returns a
 * view into the caller's bytes.
 */
#include "loopback/utf8.hpp"

#include <cstdint>

namespace lumbrin::loopback::utf8 {

namespace {

struct Range {
    std::uint8_t low;
    std::uint8_t high;
};

// The well-formed byte sequences of Unicode's table 3-7: the allowed range of the second byte
// depends on the first; later bytes are always 80..BF.
bool second_byte_range(std::uint8_t lead, std::size_t& length, Range& second) {
    // C0 and C1 are refused because they could only start overlong forms of ASCII, and F5 and up
    // would pass U+10FFFF. The narrowed second bytes guard the same limits: below E0 A0 is
    // overlong, above ED 9F are surrogates, above F4 8F is past the last code point.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, second = {0x80, 0xBF};
    else if (lead == 0xE0)
        length = 3, second = {0xA0, 0xBF};
    else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        length = 3, second = {0x80, 0xBF};
    else if (lead == 0xED)
        length = 3, second = {0x80, 0x9F};
    else if (lead == 0xF0)
        length = 4, second = {0x90, 0xBF};
    else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4, second = {0x80, 0xBF};
    else if (lead == 0xF4)
        length = 4, second = {0x80, 0x8F};
    else
        return false;
    return true;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t decode(std::string_view bytes, std::size_t length) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    switch (length) {
    case 1:
        return b(0);
    case 2:
        // C2 A0 gives (02 << 6) | 20 = A0, the no-break space.
        return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
               (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Length of the white-space code point that ends `text`, or 0.
std::size_t trailing_white_space(std::string_view text) {
    // Tries the shortest tail first. For "a" C2 A0 the tail A0 is no lead byte and gives 0, then
    // C2 A0 gives 2 and is white space. An ill-formed end matches no length, so trimming stops
    // there.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if (sequence_length(tail) == length)
            return is_white_space(decode(tail, length)) ? length : 0;
    }
    return 0;
}

} // namespace

std::size_t sequence_length(std::string_view bytes, std::size_t* maximal_subpart) {
    if (bytes.empty()) {
        // Only empty input gives a subpart of 0, so a loop that removes the subpart must test for
        // empty first.
        if (maximal_subpart)
            *maximal_subpart = 0;
        return 0;
    }
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    Range second{};
    if (!second_byte_range(lead, length, second)) {
        if (maximal_subpart)
            *maximal_subpart = 1;
        return 0;
    }
    std::size_t i = 1;
    // In E2 82 41 the loop breaks at 41 with i = 2: the subpart is E2 82, and 41 is left to be
    // read as its own character.
    for (; i < length && i < bytes.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        const Range range = i == 1 ? second : Range{0x80, 0xBF};
        if (byte < range.low || byte > range.high)
            break;
    }
    if (i == length)
        return length;
    if (maximal_subpart)
        *maximal_subpart = i;
    return 0;
}

bool is_valid(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = sequence_length(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string to_text_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t length = sequence_length(bytes, &bad);
        if (length != 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            text.append("\xEF\xBF\xBD");
            // The view is not empty here, so `bad` is at least 1 and the loop moves on.
            bytes.remove_prefix(bad);
        }
    }
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        if (length == 0 || !is_white_space(decode(text, length)))
            break;
        text.remove_prefix(length);
    }
    while (const std::size_t length = trailing_white_space(text))
        text.remove_suffix(length);
    return text;
}

} // namespace lumbrin::loopback::utf8
