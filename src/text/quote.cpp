#include "text/quote.hpp"

#include <cstdint>
#include <cstdio>

namespace lumbrin::text {

namespace {

constexpr std::string_view ellipsis = "\u2026";

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The code point of the character at the start of `bytes` that would split or garble the
// line, with its length in bytes; a length of 0 when there is none. Only ASCII controls, the
// two-byte C1 controls and the three-byte U+2028 and U+2029 qualify, so these fixed byte
// patterns are all that need recognising; anything else, ill-formed bytes included, passes.
struct LineBreaker {
    std::uint32_t code_point = 0;
    std::size_t length = 0;
};

LineBreaker line_breaker_at(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (byte(0) < 0x20 || byte(0) == 0x7F)
        return {byte(0), 1};
    if (bytes.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return {byte(1), 2};
    if (bytes.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 &&
        (byte(2) == 0xA8 || byte(2) == 0xA9))
        return {0x2000u + (byte(2) - 0x80u), 3}; // E2 80 A8 is U+2028
    return {};
}

void append_escape(std::string& out, std::uint32_t code_point) {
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
    std::size_t cut = quoted_limit;
    // Back over at most three continuation bytes: a UTF-8 character is at most four bytes
    // long, and a longer run is ill-formed anyway.
    for (int step = 0; step < 3 && cut > 0 && is_continuation(value[cut]); ++step)
        --cut;
    std::string out(value.substr(0, cut));
    out += ellipsis;
    return out;
}

std::string quote(std::string_view value) {
    const std::string shortened = shorten(value);
    std::string out;
    out.reserve(shortened.size());
    std::string_view rest = shortened;
    while (!rest.empty()) {
        const LineBreaker breaker = line_breaker_at(rest);
        if (breaker.length == 0) {
            out += rest.front();
            rest.remove_prefix(1);
            continue;
        }
        append_escape(out, breaker.code_point);
        rest.remove_prefix(breaker.length);
    }
    return out;
}

} // namespace lumbrin::text
