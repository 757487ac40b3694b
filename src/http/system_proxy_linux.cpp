#include "http/system_proxy.hpp"

namespace lumbrin::http {

// On Linux the system's proxy settings are the environment variables, which libcurl honours
// without help.
std::optional<SystemProxy> system_proxy(std::string_view) {
    return std::nullopt;
}

} // namespace lumbrin::http
