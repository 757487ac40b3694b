// The one UTF-8 decoder: Unicode's well-formed byte sequences (no overlong forms, no
// surrogates, nothing above U+10FFFF), and U+FFFD for each maximal ill-formed subpart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumbrin::text {

// One character read from the start of some bytes. An ill-formed start reads as U+FFFD
// standing for its maximal ill-formed subpart (at least one byte), so that a walk over the
// bytes always advances and replaces the same bytes every reader replaces.
struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool well_formed;
};

inline constexpr char32_t replacement_character = U'\uFFFD';

// Reads the character at the start of `bytes`, which must not be empty.
Decoded decode_first(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Calls `visit(offset, decoded)` for each character of `bytes` in order; `visit` returns
// whether to go on.
template<typename Visit> void for_each_character(std::string_view bytes, Visit visit) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Decoded character = decode_first(bytes.substr(at));
        if (!visit(at, character))
            return;
        at += character.length;
    }
}

} // namespace lumbrin::text
