// The identity requests on the player record: read it, redeem an invite, change the name, and
// the game token that `play` hands to the game. Each takes the gate base URL as given (trailing
// "/" are removed here) and the session token, and follows the reply rule of `send_json`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "identity/identity_error.hpp"
#include "records/player.hpp"

namespace lumbrin::identity {

// GET /me: a 2xx reply must hold a records::GatePlayer, otherwise BadReply.
Result<records::GatePlayer> fetch_me(std::string_view base_url, std::string_view token);

// POST /invite/redeem with {"code": code}; the code is sent as given. Any 2xx is success.
Result<void> redeem_invite(std::string_view base_url, std::string_view token,
                           std::string_view code);

// POST /me/name with {"name": name}; a 2xx reply must hold the updated records::GatePlayer.
Result<records::GatePlayer> change_name(std::string_view base_url, std::string_view token,
                                        std::string_view name);

// The reply of /auth/game-token.
struct GameToken {
    std::string discord_access_token;
    std::int64_t expires_at = 0; // 0 when the gate leaves it out; the launcher does not use it

    bool operator==(const GameToken&) const = default;
};

json::Result<GameToken> read_game_token(const json::Record& record);

// POST /auth/game-token without a body; a 2xx reply must hold a GameToken.
Result<GameToken> request_game_token(std::string_view base_url, std::string_view token);

} // namespace lumbrin::identity
