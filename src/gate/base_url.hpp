// Where the gate is: the LUMBRIN_GATE_URL environment value or the built-in default.
#pragma once

#include <string>
#include <string_view>

namespace lumbrin::gate {

// Read afresh on every call: LUMBRIN_GATE_URL exactly as set (an empty value counts as set)
// when it is valid UTF-8, otherwise the build's default origin.
std::string gate_base_url();

// The base with every trailing "/" removed, then `path` (which begins with "/").
std::string request_url(std::string_view base_url, std::string_view path);

} // namespace lumbrin::gate
