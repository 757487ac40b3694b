// The UTF-8 decoder, white-space trimming and the escaping of text for a terminal over
// arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/quote.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::text;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The walk covers every byte once; a well-formed character re-encodes to its own bytes and
    // is never a surrogate or past U+10FFFF; an ill-formed one stands for 1 to 3 bytes.
    std::size_t covered = 0;
    bool all_well_formed = true;
    for_each_character(bytes, [&](std::size_t at, Decoded character) {
        if (at != covered || character.length == 0 || at + character.length > size)
            std::abort();
        if (character.well_formed) {
            std::string again;
            append_utf8(again, character.code_point);
            if (again != bytes.substr(at, character.length) || character.code_point > 0x10FFFF ||
                (character.code_point >= 0xD800 && character.code_point <= 0xDFFF))
                std::abort();
        } else if (character.code_point != replacement_character || character.length > 3) {
            std::abort();
        }
        all_well_formed = all_well_formed && character.well_formed;
        covered += character.length;
        return true;
    });
    if (covered != size || is_valid_utf8(bytes) != all_well_formed)
        std::abort();

    // The lossy text is valid, no longer than three bytes per input byte, and the identity on
    // valid input.
    const std::string text = to_valid_utf8(bytes);
    if (!is_valid_utf8(text) || text.size() > 3 * size || (all_well_formed && text != bytes))
        std::abort();

    // Trimming returns a piece of the input that neither starts nor ends with white space, and
    // trimming again changes nothing.
    const std::string_view trimmed = trim_white_space(bytes);
    if (!trimmed.empty() && (trimmed.data() < bytes.data() ||
                             trimmed.data() + trimmed.size() > bytes.data() + bytes.size()))
        std::abort();
    if (trim_white_space(trimmed) != trimmed || is_blank(bytes) != trimmed.empty())
        std::abort();
    if (!trimmed.empty()) {
        const Decoded first = decode_first(trimmed);
        if (first.well_formed && is_white_space(first.code_point))
            std::abort();
    }

    // Escaped text is valid UTF-8 and holds no control, separator or bidirectional control.
    const std::string escaped = escape_controls(bytes);
    if (!is_valid_utf8(escaped))
        std::abort();
    for_each_character(escaped, [](std::size_t, Decoded character) {
        const char32_t c = character.code_point;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x2028 && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069))
            std::abort();
        return true;
    });
    return 0;
}
