/*
 * Turns two page commands into gate requests made with the saved session token. Each command trims
 * and checks its input first, then loads the token, and only then goes to the network. The first
 * step to fail ends the command with its text.
 */
#include "identity/commands.hpp"

#include <optional>

#include "identity/name.hpp"
#include "identity/requests.hpp"
#include "keychain/keychain.hpp"
#include "text/white_space.hpp"

namespace lumbrin::identity {

namespace {

// The saved session token, or the text the command fails with.
std::expected<std::string, std::string> saved_token() {
    auto session = keychain::load_session();
    if (!session)
        return std::unexpected(session.error());
    // The outer layer tells whether the load worked, the inner one whether a session was there. An
    // empty inner value is therefore not a load failure and gets its own wording.
    if (!*session)
        return std::unexpected("sign in with Discord first");
    return std::move(**session);
}

} // namespace

std::expected<nlohmann::ordered_json, std::string> redeem_invite_command(std::string_view base_url,
                                                                         std::string_view code) {
    const std::string_view trimmed = text::trim_white_space(code);
    if (trimmed.empty())
        return std::unexpected("enter your invite code");
    auto token = saved_token();
    if (!token)
        return std::unexpected(token.error());
    // Success carries nothing used here, so the player record comes from the separate fetch below.
    if (auto redeemed = redeem_invite(base_url, *token, trimmed); !redeemed)
        return std::unexpected(identity_error(redeemed.error()));
    // The invite is on the account now even if this read fails; the next report shows it.
    auto player = fetch_me(base_url, *token);
    if (!player)
        return std::unexpected(identity_error(player.error()));
    return player_info_json(*player);
}

std::expected<nlohmann::ordered_json, std::string> change_name_command(std::string_view base_url,
                                                                       std::string_view name) {
    const std::string_view trimmed = text::trim_white_space(name);
    // The trimmed text is both what is checked and what is sent, so outer white space cannot fail
    // a name.
    if (auto valid = validate_name(trimmed); !valid)
        return std::unexpected(valid.error());
    auto token = saved_token();
    if (!token)
        return std::unexpected(token.error());
    auto player = change_name(base_url, *token, trimmed);
    if (!player)
        return std::unexpected(identity_error(player.error()));
    return player_info_json(*player);
}

} // namespace lumbrin::identity
