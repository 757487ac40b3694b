#include "http/refusal_log.hpp"

#include "http/log_address.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::http {

void log_refusal(const Request& request, std::uint16_t status) {
    if (status < 400)
        return;
    sys::log_line(std::string(request.method == Method::Post ? "POST " : "GET ") +
                  address_for_log(request.url) + " answered HTTP " + std::to_string(status));
}

} // namespace lumbrin::http
