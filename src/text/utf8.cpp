#include "text/utf8.hpp"

#include <cstdint>

namespace lumbrin::text {

namespace {

struct Lead {
    std::size_t length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// Unicode's table of well-formed byte sequences: the lead byte fixes the length and the range
// of the second byte; every later byte is 80..BF. A lead of length 0 starts nothing.
Lead lead_of(std::uint8_t byte) {
    if (byte < 0x80)
        return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3, 0x80, 0xBF};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4, 0x80, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

Decoded decode_first(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const Lead lead = lead_of(byte(0));
    if (lead.length == 0)
        return {replacement_character, 1, false};
    if (lead.length == 1)
        return {byte(0), 1, true};
    char32_t code_point = byte(0) & (0x7F >> lead.length);
    for (std::size_t i = 1; i < lead.length; ++i) {
        const bool second = i == 1;
        const std::uint8_t low = second ? lead.second_low : 0x80;
        const std::uint8_t high = second ? lead.second_high : 0xBF;
        if (i >= bytes.size() || byte(i) < low || byte(i) > high)
            return {replacement_character, i, false};
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    return {code_point, lead.length, true};
}

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    for_each_character(bytes, [&](std::size_t, Decoded character) {
        valid = character.well_formed;
        return valid;
    });
    return valid;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for_each_character(bytes, [&](std::size_t at, Decoded character) {
        if (character.well_formed)
            text.append(bytes.substr(at, character.length));
        else
            append_utf8(text, replacement_character);
        return true;
    });
    return text;
}

void append_utf8(std::string& out, char32_t code_point) {
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

} // namespace lumbrin::text
