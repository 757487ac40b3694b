// Text rules of the identity commands: trimming by the Unicode White_Space property and the
// local rule for display names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumbrin::identity {

// Whether the code point has the Unicode White_Space property (all 25 of them, not only ASCII).
bool is_white_space(char32_t code_point);

// `text` without leading and trailing White_Space characters. Bytes that are not valid UTF-8
// count as other characters and are kept.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Checks a (trimmed) display name; the first rule broken gives the error text:
// "the name must be 3-16 characters" (counted in Unicode characters),
// "the name may only contain letters, digits, spaces, _ and -" (ASCII letters and digits only),
// "the name cannot start or end with a space".
std::expected<void, std::string> validate_name(std::string_view name);

} // namespace lumbrin::identity
