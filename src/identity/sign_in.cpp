#include "identity/sign_in.hpp"

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "identity/body.hpp"
#include "identity/send_json.hpp"
#include "result/try.hpp"

namespace lumbrin::identity {

std::expected<std::string, std::string> make_nonce() {
    std::array<unsigned char, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0)
        return std::unexpected(std::generic_category().message(errno));
    static constexpr char digits[] = "0123456789abcdef";
    std::string nonce;
    nonce.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        nonce += digits[byte >> 4];
        nonce += digits[byte & 0x0F];
    }
    return nonce;
}

std::string sign_in_url(std::string_view base_url, std::uint16_t port, std::string_view nonce) {
    std::string url = request_url(base_url, "/auth/discord/start?port=");
    url += std::to_string(port);
    url += "&nonce=";
    url += nonce;
    return url;
}

json::Result<HandoffSession> read_handoff_session(const json::Value& value) {
    auto record =
        TRY(json::Record::open(value, {}, json::ArrayForm::Accepted, {"session", "player"}));
    auto session = TRY(record.string("session"));
    auto player_record = TRY(record.record("player"));
    auto player = TRY(records::read_gate_player(player_record));
    return HandoffSession{std::move(session), std::move(player)};
}

Result<HandoffSession> exchange_handoff(std::string_view base_url, std::string_view code,
                                        std::string_view nonce) {
    nlohmann::ordered_json body;
    body["code"] = std::string(code);
    body["nonce"] = std::string(nonce);
    // The handoff code is the credential here; no session exists yet.
    auto reply =
        TRY(send_json(post_request(base_url, "/auth/handoff", compact(body)), std::nullopt));
    if (auto failure = check_reply(reply))
        return std::unexpected(*failure);
    auto value = json::parse(reply.body);
    if (!value)
        return std::unexpected(IdentityError::bad_reply());
    auto handoff = read_handoff_session(*value);
    if (!handoff)
        return std::unexpected(IdentityError::bad_reply());
    return *handoff;
}

} // namespace lumbrin::identity
