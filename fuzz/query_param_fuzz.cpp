// Query strings of the GET callback: decoding and the handoff checks.
#include <cstdlib>

#include "loopback/loopback.hpp"
#include "text/utf8.hpp"

namespace {

const std::string nonce = "0123456789abcdef0123456789abcdef";

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::loopback;
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    for (std::string_view key : {"handoff", "nonce", ""}) {
        auto value = query_param(query, key);
        // Decoded values are always text, and never longer than three bytes per input byte.
        if (value && (!lumbrin::text::is_valid_utf8(*value) || value->size() > 3 * size))
            std::abort();
    }
    auto code = parse_handoff_redirect(query, nonce);
    if (code) {
        if (code->size() < 16 || code->size() > 128 || query_param(query, "nonce") != nonce)
            std::abort();
        for (char c : *code) {
            const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!allowed)
                std::abort();
        }
    }
    return 0;
}
