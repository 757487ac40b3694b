/*
 * Turns version strings into lists of numbers and compares those lists. parse splits at the dots
 * and parse_piece reads each piece, giving 0 for what it cannot read, so "1..x" becomes 1, 0, 0.
 */
#include "version/version.hpp"

#include <algorithm>
#include <limits>

namespace lumbrin::version {

namespace {

std::uint64_t parse_piece(std::string_view piece) {
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    if (piece.empty())
        return 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return 0;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never wraps. At 1844674407370955161 a further 5
        // gives exactly the maximum and is kept, while a 6 makes the whole piece 0.
        if (value > (max - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::vector<std::uint64_t> parse(std::string_view text) {
    while (text.starts_with('v'))
        text.remove_prefix(1);
    std::vector<std::uint64_t> pieces;
    for (;;) {
        auto dot = text.find('.');
        pieces.push_back(parse_piece(text.substr(0, dot)));
        if (dot == std::string_view::npos)
            return pieces;
        text.remove_prefix(dot + 1);
    }
}

bool is_newer(std::string_view candidate, std::string_view baseline) {
    auto a = parse(candidate);
    auto b = parse(baseline);
    // Lexicographic order is exactly "first differing piece decides, else the longer wins".
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

} // namespace lumbrin::version
