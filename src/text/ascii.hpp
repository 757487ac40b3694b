// Letter case in protocol text (header names, hex digests, media types): ASCII only, so that a
// locale or a non-ASCII byte never makes two different names equal.
#pragma once

#include <string>
#include <string_view>

namespace lumbrin::text {

// 'A'..'Z' as 'a'..'z'; every other byte as it is.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same text when ASCII letter case is ignored.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix` when ASCII letter case is ignored.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// `text` with its ASCII capitals made small.
std::string ascii_lowered(std::string_view text);

} // namespace lumbrin::text
