// `redeem_invite` and `change_name`: each loads the saved session afresh and answers with the
// player record in the page's form (PlayerInfo).
#include "identity/name.hpp"
#include "identity/requests.hpp"
#include "lib/commands.hpp"
#include "lib/session.hpp"
#include "result/try.hpp"
#include "text/white_space.hpp"

namespace lumbrin::lib {

namespace {

// The player commands send no events.
class NoEvents final : public EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

} // namespace

CommandResult<nlohmann::ordered_json> redeem_invite(CallEnvironment& env, std::string_view code) {
    // Checked before the session is read: an empty code needs no sign-in to be refused.
    const std::string_view trimmed = text::trim_white_space(code);
    if (trimmed.empty())
        return std::unexpected("enter your invite code");
    auto token = TRY(saved_session());
    const auto& base_url = env.gate_url();
    if (auto redeemed = identity::redeem_invite(base_url, token, trimmed); !redeemed)
        return identity_failure(redeemed.error());
    // The invite is on the account now even if this read fails; the next report shows it.
    auto player = identity::fetch_me(base_url, token);
    if (!player)
        return identity_failure(player.error());
    return records::player_info_json(*player);
}

CommandResult<nlohmann::ordered_json> change_name(CallEnvironment& env, std::string_view name) {
    const std::string_view trimmed = text::trim_white_space(name);
    TRY(identity::validate_name(trimmed));
    auto token = TRY(saved_session());
    auto player = identity::change_name(env.gate_url(), token, trimmed);
    if (!player)
        return identity_failure(player.error());
    return records::player_info_json(*player);
}

CommandResult<nlohmann::ordered_json> redeem_invite(std::string_view code) {
    NoEvents none;
    CallEnvironment env(none);
    return redeem_invite(env, code);
}

CommandResult<nlohmann::ordered_json> change_name(std::string_view name) {
    NoEvents none;
    CallEnvironment env(none);
    return change_name(env, name);
}

} // namespace lumbrin::lib
