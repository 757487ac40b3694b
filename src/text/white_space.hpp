// Unicode white space: the characters with the White_Space property, all 25 of them, so that
// no-break and ideographic spaces count as blank just like ASCII spaces.
#pragma once

#include <string_view>

namespace lumbrin::text {

bool is_white_space(char32_t code_point);

// `text` without its leading and trailing White_Space characters. Bytes that are not
// well-formed UTF-8 are never white space and are kept.
std::string_view trim_white_space(std::string_view text);

// Empty or only White_Space characters.
bool is_blank(std::string_view text);

} // namespace lumbrin::text
