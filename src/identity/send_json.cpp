#include "identity/send_json.hpp"

#include <string>

namespace lumbrin::identity {

std::string request_url(std::string_view base_url, std::string_view path) {
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    std::string url(base_url);
    url += path;
    return url;
}

http::Request get_request(std::string_view base_url, std::string_view path) {
    http::Request request;
    request.method = http::Method::Get;
    request.url = request_url(base_url, path);
    return request;
}

http::Request post_request(std::string_view base_url, std::string_view path,
                           std::optional<std::string> json_body) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = request_url(base_url, path);
    if (json_body) {
        request.headers.push_back({"content-type", "application/json"});
        request.body = std::move(json_body);
    }
    return request;
}

Result<Reply> send_json(const http::Request& request, std::optional<std::string_view> token) {
    http::Request sent = request;
    sent.deadline = request_deadline;
    sent.redirects = http::Redirects::Refuse;
    if (token) {
        std::string value = "Bearer ";
        value += *token;
        sent.headers.push_back({"Authorization", std::move(value)});
    }
    auto response = http::send(sent);
    if (!response)
        return std::unexpected(IdentityError::unreachable(response.error().text()));
    return Reply{response->status, std::move(response->body)};
}

std::optional<IdentityError> check_reply(const Reply& reply) {
    if (reply.status >= 200 && reply.status <= 299)
        return std::nullopt;
    if (reply.status == 401)
        return IdentityError::session_expired();
    return IdentityError::gate_message(gate_message(reply.status, reply.body));
}

} // namespace lumbrin::identity
