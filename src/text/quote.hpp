// Values that come from outside (a gate's message, a digest, a version tag, a JSON key or
// token) quoted inside the one line of an error text. A hostile value must neither make that
// line huge nor split it, and an ordinary value must read exactly as it was sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbrin::text {

// The most bytes of a foreign value an error text shows: far more than any digest, tag or
// message the gate sends, and still a line a person can read.
inline constexpr std::size_t quoted_limit = 200;

// `value` unchanged when it holds at most `quoted_limit` bytes; otherwise its first bytes up
// to that limit, cut before a character rather than inside one, followed by "…".
std::string shorten(std::string_view value);

// `value` made safe to show on a terminal or in one line of text: every control character
// (C0, DEL, C1), the line and paragraph separators U+2028 and U+2029 and the bidirectional
// controls U+202A to U+202E and U+2066 to U+2069 written as an escape (\n, \r, \t, \0, or
// \u{hex} for the others), and each ill-formed UTF-8 subpart replaced by U+FFFD. Nothing else
// changes, so ordinary text comes back as it is.
std::string escape_controls(std::string_view value);

// `escape_controls(shorten(value))`: a foreign value inside an error line.
std::string quote(std::string_view value);

} // namespace lumbrin::text
