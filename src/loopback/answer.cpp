/*
 * Picks the HTTP answer to one loopback request and, on success, the handoff to pass on with it.
 * The path is checked first, then the method decides where the nonce and payload are read from:
 * the query for GET, the body for POST. GET is answered with a page for a person, POST with JSON
 * for a script on the allowed origin. Refusals carry no handoff.
 */
#include "loopback/answer.hpp"

#include <nlohmann/json.hpp>

namespace lumbrin::loopback {

namespace {

constexpr std::string_view success_heading = "Signed in — you can close this window";
constexpr std::string_view success_hint = "Back to the launcher.";
// Shared by the 400 and 403 pages, so only the HTTP status tells the two apart.
constexpr std::string_view refused_heading = "That sign-in link is not for this launcher.";
constexpr std::string_view refused_hint = "Close this window and press Sign in again.";

// Going through the JSON library escapes quotes and backslashes in the message.
std::string error_body(std::string_view message) {
    return nlohmann::json{{"error", message}}.dump();
}

} // namespace

Answer choose_answer(const Request& request, std::string_view nonce,
                     std::string_view allowed_origin) {
    if (request.head.path != "/callback")
        return {not_found_response(), std::nullopt};
    const std::string& method = request.head.method;
    if (method == "GET") {
        auto code = parse_handoff_redirect(request.head.query, nonce);
        if (code)
            return {html_response(200, "OK", success_heading, success_hint),
                    Handoff{std::move(*code)}};
        // Both cases return; a Rejection added without a case here would fall through to the final
        // 404.
        switch (code.error()) {
        case Rejection::BadRequest:
            return {html_response(400, "Bad Request", refused_heading, refused_hint), {}};
        case Rejection::Forbidden:
            return {html_response(403, "Forbidden", refused_heading, refused_hint), {}};
        }
    }
    if (method == "POST") {
        auto payload = parse_callback(request.body, nonce);
        if (payload)
            return {json_response(200, "OK", R"({"ok":true})", allowed_origin),
                    std::move(*payload)};
        switch (payload.error()) {
        case Rejection::BadRequest:
            return {json_response(400, "Bad Request", error_body("unexpected callback body"),
                                  allowed_origin),
                    {}};
        case Rejection::Forbidden:
            return {json_response(403, "Forbidden", error_body("nonce mismatch"), allowed_origin),
                    {}};
        }
    }
    if (method == "OPTIONS")
        return {preflight_response(allowed_origin), {}};
    // Other methods, such as PUT, get 404 even on "/callback".
    return {not_found_response(), std::nullopt};
}

} // namespace lumbrin::loopback
