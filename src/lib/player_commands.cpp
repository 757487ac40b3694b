// `redeem_invite` and `change_name`: each loads the saved session afresh and answers with the
// player record in the page's form (PlayerInfo).
#include "gate/base_url.hpp"
#include "identity/name.hpp"
#include "identity/requests.hpp"
#include "lib/commands.hpp"
#include "lib/session.hpp"
#include "result/try.hpp"
#include "text/white_space.hpp"

namespace lumbrin::lib {

CommandResult<nlohmann::ordered_json> redeem_invite(std::string_view code) {
    // Checked before the session is read: an empty code needs no sign-in to be refused.
    const std::string_view trimmed = text::trim_white_space(code);
    if (trimmed.empty())
        return std::unexpected("enter your invite code");
    auto token = TRY(saved_session());
    const auto base_url = gate::gate_base_url();
    if (auto redeemed = identity::redeem_invite(base_url, token, trimmed); !redeemed)
        return identity_failure(redeemed.error());
    // The invite is on the account now even if this read fails; the next report shows it.
    auto player = identity::fetch_me(base_url, token);
    if (!player)
        return identity_failure(player.error());
    return records::player_info_json(*player);
}

CommandResult<nlohmann::ordered_json> change_name(std::string_view name) {
    const std::string_view trimmed = text::trim_white_space(name);
    TRY(identity::validate_name(trimmed));
    auto token = TRY(saved_session());
    auto player = identity::change_name(gate::gate_base_url(), token, trimmed);
    if (!player)
        return identity_failure(player.error());
    return records::player_info_json(*player);
}

} // namespace lumbrin::lib
