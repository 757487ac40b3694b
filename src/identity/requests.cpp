#include "identity/requests.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "identity/body.hpp"
#include "identity/send_json.hpp"
#include "result/try.hpp"

namespace lumbrin::identity {

namespace {

// Sends the request and applies the reply rule; the caller reads the record from a 2xx body.
Result<Reply> send_checked(const http::Request& request, std::string_view token) {
    auto reply = TRY(send_json(request, token));
    if (auto failure = check_reply(reply))
        return std::unexpected(*failure);
    return reply;
}

Result<records::GatePlayer> player_from(const Reply& reply) {
    auto value = json::parse(reply.body);
    if (!value)
        return std::unexpected(IdentityError::bad_reply());
    auto record = json::Record::open(*value);
    if (!record)
        return std::unexpected(IdentityError::bad_reply());
    auto player = records::read_gate_player(*record);
    if (!player)
        return std::unexpected(IdentityError::bad_reply());
    return *player;
}

} // namespace

Result<records::GatePlayer> fetch_me(std::string_view base_url, std::string_view token) {
    auto reply = TRY(send_checked(get_request(base_url, "/me"), token));
    return player_from(reply);
}

Result<void> redeem_invite(std::string_view base_url, std::string_view token,
                           std::string_view code) {
    nlohmann::ordered_json body;
    body["code"] = std::string(code);
    TRY(send_checked(post_request(base_url, "/invite/redeem", compact(body)), token));
    return {};
}

Result<records::GatePlayer> change_name(std::string_view base_url, std::string_view token,
                                        std::string_view name) {
    nlohmann::ordered_json body;
    body["name"] = std::string(name);
    auto reply = TRY(send_checked(post_request(base_url, "/me/name", compact(body)), token));
    return player_from(reply);
}

json::Result<GameToken> read_game_token(const json::Record& record) {
    auto access_token = TRY(record.string("discord_access_token"));
    auto expires_at = TRY(record.optional_i64("expires_at"));
    return GameToken{access_token, expires_at.value_or(0)};
}

Result<GameToken> request_game_token(std::string_view base_url, std::string_view token) {
    auto reply = TRY(send_checked(post_request(base_url, "/auth/game-token", std::nullopt), token));
    auto value = json::parse(reply.body);
    if (!value)
        return std::unexpected(IdentityError::bad_reply());
    auto record = json::Record::open(*value);
    if (!record)
        return std::unexpected(IdentityError::bad_reply());
    auto game_token = read_game_token(*record);
    if (!game_token)
        return std::unexpected(IdentityError::bad_reply());
    return *game_token;
}

} // namespace lumbrin::identity
