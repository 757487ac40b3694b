/*
 * Classifies code points as white space and trims a view by walking its characters once, from
 * which blankness follows.
 */
#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace lumbrin::text {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // Both ends start at the size, so text without a kept character gives substr(size, 0), an
    // empty view; for " a " they become 1 and 2.
    std::size_t begin = text.size();
    std::size_t end = text.size();
    for_each_character(text, [&](std::size_t at, Decoded character) {
        if (character.well_formed && is_white_space(character.code_point))
            return true;
        if (begin == text.size())
            begin = at;
        end = at + character.length;
        return true;
    });
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

} // namespace lumbrin::text
