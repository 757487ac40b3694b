#include "text/quote.hpp"

#include <cstdio>

#include "text/utf8.hpp"

namespace lumbrin::text {

namespace {

constexpr std::string_view ellipsis = "\u2026";

// Characters that would split the line or garble it: the C0 controls (escape sequences start
// with ESC), DEL, the C1 controls (U+0085 is a line break to some readers, U+009B starts an
// escape sequence), the line and paragraph separators, and the bidirectional controls, which
// make text read in another order than it is stored.
bool garbles_the_line(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_escape(std::string& out, char32_t code_point) {
    switch (code_point) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\0':
        out += "\\0";
        return;
    default:
        break;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code_point));
    out += buffer;
}

} // namespace

std::string shorten(std::string_view value) {
    if (value.size() <= quoted_limit)
        return std::string(value);
    // The cut falls before the first character (or ill-formed subpart) that does not fit whole.
    std::size_t cut = 0;
    for_each_character(value, [&](std::size_t at, const Decoded& character) {
        if (at + character.length > quoted_limit)
            return false;
        cut = at + character.length;
        return true;
    });
    std::string out(value.substr(0, cut));
    out += ellipsis;
    return out;
}

std::string escape_controls(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for_each_character(value, [&](std::size_t at, const Decoded& character) {
        if (!character.well_formed)
            append_utf8(out, replacement_character);
        else if (garbles_the_line(character.code_point))
            append_escape(out, character.code_point);
        else
            out.append(value, at, character.length);
        return true;
    });
    return out;
}

std::string quote(std::string_view value) {
    return escape_controls(shorten(value));
}

} // namespace lumbrin::text
