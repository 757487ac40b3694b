// The local rule for display names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumbrin::identity {

// Checks a (trimmed) display name; the first rule broken gives the error text:
// "the name must be 3-16 characters" (counted in Unicode characters),
// "the name may only contain letters, digits, spaces, _ and -" (ASCII letters and digits only),
// "the name cannot start or end with a space".
std::expected<void, std::string> validate_name(std::string_view name);

} // namespace lumbrin::identity
