#include "identity/name.hpp"

#include <cstddef>
#include <optional>

namespace lumbrin::identity {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The well-formed UTF-8 sequence at `at`, or nothing (overlong forms, surrogates and values
// above U+10FFFF are not well-formed).
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return std::nullopt;
    return Decoded{code_point, length};
}

// Walks the text one character at a time; a byte that starts no well-formed sequence is one
// character of its own (U+FFFD stands for it).
template<typename Visit> void for_each_character(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto decoded = decode_at(text, at);
        const Decoded character = decoded.value_or(Decoded{U'\uFFFD', 1});
        if (!visit(at, character))
            return;
        at += character.length;
    }
}

bool is_name_character(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
           c == U' ' || c == U'_' || c == U'-';
}

} // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // Start of the first and end of the last character that is not white space.
    std::optional<std::size_t> first;
    std::size_t end = 0;
    for_each_character(text, [&](std::size_t at, Decoded character) {
        if (is_white_space(character.code_point))
            return true;
        if (!first)
            first = at;
        end = at + character.length;
        return true;
    });
    if (!first)
        return text.substr(text.size());
    return text.substr(*first, end - *first);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto decoded = decode_at(text, at);
        if (!decoded)
            return false;
        at += decoded->length;
    }
    return true;
}

std::expected<void, std::string> validate_name(std::string_view name) {
    std::size_t length = 0;
    bool characters_ok = true;
    for_each_character(name, [&](std::size_t, Decoded character) {
        ++length;
        if (!is_name_character(character.code_point))
            characters_ok = false;
        return true;
    });
    if (length < 3 || length > 16)
        return std::unexpected("the name must be 3-16 characters");
    if (!characters_ok)
        return std::unexpected("the name may only contain letters, digits, spaces, _ and -");
    if (name.front() == ' ' || name.back() == ' ')
        return std::unexpected("the name cannot start or end with a space");
    return {};
}

} // namespace lumbrin::identity
