#include "text/byte_text.hpp"

#include <limits>
#include <optional>
#include <utility>

namespace lumbrin::text {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib << 10;
constexpr std::uint64_t gib = mib << 10;

// `bytes / unit` with exactly one decimal, rounded half up; integer arithmetic so no binary
// fraction tips a half the wrong way.
std::string one_decimal(std::uint64_t bytes, std::uint64_t unit) {
    std::uint64_t whole = bytes / unit;
    std::uint64_t scaled = bytes % unit * 10;
    std::uint64_t tenth = scaled / unit;
    if ((scaled % unit) * 2 >= unit)
        ++tenth;
    if (tenth == 10)
        ++whole, tenth = 0;
    return std::to_string(whole) + '.' + static_cast<char>('0' + tenth);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letters(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lowered(text[i]) != lower[i])
            return false;
    }
    return true;
}

// The multiplier a unit names, or nothing when it names none.
std::optional<std::uint64_t> unit_of(std::string_view unit) {
    if (unit.empty() || same_letters(unit, "b"))
        return 1;
    constexpr std::pair<char, std::uint64_t> prefixes[] = {{'k', kib}, {'m', mib}, {'g', gib}};
    for (auto [letter, factor] : prefixes) {
        if (unit.size() >= 1 && lowered(unit[0]) == letter &&
            (unit.size() == 1 || same_letters(unit.substr(1), "b") ||
             same_letters(unit.substr(1), "ib")))
            return factor;
    }
    return std::nullopt;
}

constexpr std::size_t max_whole_digits = 19;
constexpr std::size_t max_decimals = 9;

} // namespace

std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view typed) {
    const std::string shown = "\"" + std::string(typed) + "\"";
    auto refused = [&] {
        return std::unexpected("not a size: " + shown + " (write it as 500K, 5M or 1.5M)");
    };
    std::string_view text = trim_blanks(typed);
    std::size_t at = 0;
    // Whole part and decimals as one integer, with the count of decimals to divide by.
    unsigned __int128 digits = 0;
    std::size_t whole_digits = 0;
    std::size_t decimals = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        if (point && ++decimals > max_decimals)
            return refused();
        if (!point && ++whole_digits > max_whole_digits)
            return std::unexpected(shown + " is too large");
        digits = digits * 10 + static_cast<unsigned>(c - '0');
    }
    if (whole_digits + decimals == 0 || (point && decimals == 0))
        return refused();
    auto factor = unit_of(trim_blanks(text.substr(at)));
    if (!factor)
        return refused();
    unsigned __int128 scale = 1;
    for (std::size_t i = 0; i < decimals; ++i)
        scale *= 10;
    const unsigned __int128 bytes = (digits * *factor + scale / 2) / scale;
    if (bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(shown + " is too large");
    return static_cast<std::uint64_t>(bytes);
}

std::string format_bytes(std::uint64_t bytes) {
    if (bytes >= gib)
        return one_decimal(bytes, gib) + " GB";
    if (bytes >= mib)
        return one_decimal(bytes, mib) + " MB";
    return std::to_string((bytes + kib / 2) / kib) + " KB";
}

} // namespace lumbrin::text
