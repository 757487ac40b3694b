#include "identity/name.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace lumbrin::identity {

namespace {

bool is_name_character(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
           c == U' ' || c == U'_' || c == U'-';
}

} // namespace

std::expected<void, std::string> validate_name(std::string_view name) {
    std::size_t length = 0;
    bool characters_ok = true;
    text::for_each_character(name, [&](std::size_t, text::Decoded character) {
        // Each byte of text that is not UTF-8 (a command-line argument can be anything) counts
        // as a character of its own.
        length += character.well_formed ? 1 : character.length;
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
