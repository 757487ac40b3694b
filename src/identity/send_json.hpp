// The transport of identity requests: one request through the shared HTTP client with the
// gate's 15 s deadline and, when given, the session token as a bearer token. It interprets
// nothing; callers apply the reply rule (2xx success, 401 SessionExpired, anything else
// GateMessage) with `check_reply`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "identity/identity_error.hpp"

namespace lumbrin::identity {

inline constexpr std::chrono::milliseconds request_deadline{15'000};

struct Reply {
    std::uint16_t status = 0;
    std::string body;
};

// The base URL with every trailing "/" removed, then `path` (which begins with "/").
std::string request_url(std::string_view base_url, std::string_view path);

// A GET of base + path.
http::Request get_request(std::string_view base_url, std::string_view path);
// A POST of base + path; with a body, that body as "application/json".
http::Request post_request(std::string_view base_url, std::string_view path,
                           std::optional<std::string> json_body);

// Sends `request` with the 15 s deadline (replacing any it had) and, when `token` is given,
// "Authorization: Bearer <token>". Returns the status and whole body whatever the status, or
// Unreachable with the client's error when the request could not be sent or read.
Result<Reply> send_json(const http::Request& request, std::optional<std::string_view> token);

// The reply rule's failures: nothing for 2xx, SessionExpired for 401, GateMessage otherwise.
std::optional<IdentityError> check_reply(const Reply& reply);

} // namespace lumbrin::identity
