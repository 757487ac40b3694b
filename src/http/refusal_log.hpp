// The log file's line for a request the server answered with an error status, so that a helper
// reading the log sees which request failed and how. Internal to the http module.
#pragma once

#include <cstdint>

#include "http/http.hpp"

namespace lumbrin::http {

// "GET http://127.0.0.1:8080/download answered HTTP 503" in the launcher's log, the address as
// address_for_log shows it, when `status` is 400 or more; nothing otherwise. Headers and bodies
// never appear: the Authorization header carries the session.
void log_refusal(const Request& request, std::uint16_t status);

} // namespace lumbrin::http
