/*
 * Picks the gate's base address and joins paths onto it, so a base with or without closing slashes
 * gives the same result.
 */
#include "gate/base_url.hpp"

#include <cstdlib>

#include "lumbrin/config.hpp"
#include "text/utf8.hpp"

namespace lumbrin::gate {

std::string gate_base_url() {
    if (const char* value = std::getenv("LUMBRIN_GATE_URL"); value && text::is_valid_utf8(value)) {
        return value;
    }
    return std::string(config::default_gate_url);
}

std::string request_url(std::string_view base_url, std::string_view path) {
    // npos means the base is empty or all slashes; nothing of it is kept and the result is `path`
    // alone.
    std::size_t end = base_url.find_last_not_of('/');
    std::string url(base_url.substr(0, end == std::string_view::npos ? 0 : end + 1));
    url += path;
    return url;
}

} // namespace lumbrin::gate
