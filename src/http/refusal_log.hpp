// The log file's line for a request the server answered with an error status, so that a helper
// reading the log sees which request failed and how. Internal to the http module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace lumbrin::http {

// `url` as the log may show it: scheme, host, port and path. The query and the fragment go (a
// granted download address carries its signature there), and so does any user and password.
std::string address_for_log(std::string_view url);

// "GET http://127.0.0.1:8080/download answered HTTP 503" in the launcher's log, when `status`
// is 400 or more; nothing otherwise. Headers and bodies never appear: the Authorization header
// carries the session.
void log_refusal(const Request& request, std::uint16_t status);

} // namespace lumbrin::http
