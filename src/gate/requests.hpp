// The transport rule shared by the build requests (internal to the module).
#pragma once

#include <chrono>
#include <string>

#include "gate/gate_error.hpp"
#include "http/http.hpp"

namespace lumbrin::gate {

// Every gate request must finish within this time, connection included.
inline constexpr std::chrono::seconds request_deadline{15};

// Sends with the deadline and without following redirects; the body of a 200 reply, Network
// when the request fails, HttpStatus for any other status (its body is not used).
Result<std::string> send_build_request(http::Request request);

} // namespace lumbrin::gate
