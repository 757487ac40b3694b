// UTF-8 checks for the listener: whether a head is text, and the lossy conversion of decoded
// query bytes. Internal to the module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbrin::loopback::utf8 {

// Length of the well-formed sequence at the start of `bytes` (1 to 4), or 0 when it is not
// one; `*maximal_subpart` then receives the length of the ill-formed prefix to replace (>= 1).
std::size_t sequence_length(std::string_view bytes, std::size_t* maximal_subpart = nullptr);

bool is_valid(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// Removes leading and trailing code points with the Unicode White_Space property.
std::string_view trim(std::string_view text);

} // namespace lumbrin::loopback::utf8
