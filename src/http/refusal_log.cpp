#include "http/refusal_log.hpp"

#include "sys/diagnostics.hpp"

namespace lumbrin::http {

std::string address_for_log(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = url.find("://");
    const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto path = url.find('/', authority);
    const auto user_end = url.substr(0, path).rfind('@');
    if (user_end == std::string_view::npos || user_end < authority)
        return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(user_end + 1));
}

void log_refusal(const Request& request, std::uint16_t status) {
    if (status < 400)
        return;
    sys::log_line(std::string(request.method == Method::Post ? "POST " : "GET ") +
                  address_for_log(request.url) + " answered HTTP " + std::to_string(status));
}

} // namespace lumbrin::http
