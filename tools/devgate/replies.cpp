// Reply helpers every part of the gate's HTTP side uses.
#include "devgate/routes.hpp"

namespace lumbrin::devgate {

// Turns JSON values into responses and pulls checked values out of requests. Refusals go through
// reply_json as well, so they carry the same content type as other answers, while the two readers
// return nothing instead of replying and leave the status to the caller.
void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string_view text) {
    reply_json(res, status, nlohmann::json{{"error", text}});
}

std::optional<nlohmann::json> body_with_strings(const httplib::Request& req,
                                                std::initializer_list<const char*> names) {
    // With exceptions off, malformed text gives a discarded value here instead of throwing.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    for (const char* name : names) {
        if (!body.contains(name) || !body[name].is_string())
            return std::nullopt;
    }
    return body;
}

std::optional<std::string> bearer(const httplib::Request& req) {
    if (!req.has_header("Authorization")) {
        return std::nullopt;
    }
    std::string value = req.get_header_value("Authorization");
    static constexpr std::string_view prefix = "Bearer ";
    // The prefix is matched case-sensitively, and "Bearer " with nothing after it counts as no
    // token.
    if (!value.starts_with(prefix) || value.size() == prefix.size()) {
        return std::nullopt;
    }
    return value.substr(prefix.size());
}

} // namespace lumbrin::devgate
