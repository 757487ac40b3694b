#include "gate/base_url.hpp"

#include <cstdlib>

#include "lumbrin/config.hpp"

namespace lumbrin::gate {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        }
        if (byte >= 0xc2 && byte <= 0xdf) {
            length = 2;
            point = byte & 0x1f;
        } else if (byte >= 0xe0 && byte <= 0xef) {
            length = 3;
            point = byte & 0x0f;
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3f);
        }
        if ((length == 3 && (point < 0x800 || (point >= 0xd800 && point <= 0xdfff))) ||
            (length == 4 && (point < 0x10000 || point > 0x10ffff))) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::string gate_base_url() {
    if (const char* value = std::getenv("LUMBRIN_GATE_URL"); value && is_valid_utf8(value)) {
        return value;
    }
    return std::string(config::default_gate_url);
}

std::string request_url(std::string_view base_url, std::string_view path) {
    std::size_t end = base_url.find_last_not_of('/');
    std::string url(base_url.substr(0, end == std::string_view::npos ? 0 : end + 1));
    url += path;
    return url;
}

} // namespace lumbrin::gate
