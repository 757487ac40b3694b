// The pieces of the Discord sign-in that belong to identity: the nonce, the browser address,
// and the exchange of a handoff code for a session.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "identity/identity_error.hpp"
#include "records/player.hpp"

namespace lumbrin::identity {

// 16 bytes from getentropy as 32 lower-case hex digits; on failure the system's description
// of the error (the caller prefixes "no system randomness available: ").
std::expected<std::string, std::string> make_nonce();

// base (every trailing "/" removed) + "/auth/discord/start?port=<port>&nonce=<nonce>".
std::string sign_in_url(std::string_view base_url, std::uint16_t port, std::string_view nonce);

// The gate's answer to a handoff: {"session": …, "player": records::GatePlayer}, or the two-element
// array [session, player]; unknown keys are skipped.
struct HandoffSession {
    std::string session;
    records::GatePlayer player;

    bool operator==(const HandoffSession&) const = default;
};

json::Result<HandoffSession> read_handoff_session(const json::Value& value);

// POST /auth/handoff with {"code":…,"nonce":…} (in that order, compact), no bearer token.
Result<HandoffSession> exchange_handoff(std::string_view base_url, std::string_view code,
                                        std::string_view nonce);

} // namespace lumbrin::identity
