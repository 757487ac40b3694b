#include "http/http.hpp"

namespace lumbrin::http {

std::string status_description(std::uint16_t status) {
    // The wording curl itself uses when a transfer fails on an HTTP status.
    return "The requested URL returned error: " + std::to_string(status);
}

} // namespace lumbrin::http
