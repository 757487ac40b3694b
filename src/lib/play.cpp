#include <unistd.h>

#include "gate/platform.hpp"
#include "identity/requests.hpp"
#include "keychain/keychain.hpp"
#include "launch/launch.hpp"
#include "lib/commands.hpp"
#include "lib/locks.hpp"
#include "lib/logs.hpp"
#include "lib/session.hpp"
#include "result/try.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

namespace {

// From a terminal the game writes where the launcher does, as it always has. Opened from the
// Finder or the Dock, the launcher's standard error goes nowhere, and so would the game's: its
// output goes to a game log the player can send instead. Without one it goes where it went.
sys::UniqueFd game_output_log() {
    if (::isatty(STDERR_FILENO))
        return sys::UniqueFd();
    auto log = open_game_log();
    if (!log) {
        sys::diagnostic("could not open a log for the game's output: ", log.error());
        return sys::UniqueFd();
    }
    return std::move(*log);
}

} // namespace

CommandResult<void> play(CallEnvironment& env) {
    // Held until the game has started (or failed to), not for the game's lifetime: the game
    // inherits no descriptor of the launcher's, the lock file's neither.
    auto op_lock = TRY(env.wait_for_op_lock());

    const auto& base_url = env.gate_url();
    const auto& installed = env.installed();
    if (!installed)
        return std::unexpected("no version installed");

    const auto& manifest = env.manifest();
    if (!manifest)
        return std::unexpected("cannot verify current version: " + manifest.error().text());
    if (launcher_outdated(*manifest))
        return std::unexpected("launcher update required");
    const auto state = env.build_state();
    if (state == BuildState::Outdated) {
        // A release without a build for this platform says so: there is nothing to update to.
        TRY(manifest->file_for(gate::Platform::mac.key));
        return std::unexpected("game update required");
    }
    if (state == BuildState::Damaged)
        return std::unexpected(CommandError::damaged(
            "the installed build failed validation — press Update to repair it"));

    std::vector<launch::EnvVar> variables{{"LUMBRIN_GATE_URL", base_url}};
    auto session = TRY(keychain::load_session());
    if (session) {
        const std::string& token = *session;
        auto player = identity::fetch_me(base_url, token);
        if (!player)
            return identity_failure(player.error());
        auto game_token = identity::request_game_token(base_url, token);
        if (!game_token)
            return identity_failure(game_token.error());
        variables.push_back({"LUMBRIN_DISCORD_TOKEN", game_token->discord_access_token});
        variables.push_back({"LUMBRIN_PLAYER_NAME", player->name});
        variables.push_back({"LUMBRIN_PLAYER_TAG", player->tag});
    }

    // Kept open until the game has its own copy.
    auto game_log = game_output_log();
    TRY(launch::launch_game(installed->install_path, manifest->server, variables,
                            {.fd = game_log.valid() ? game_log.get() : -1}));
    return {};
}

} // namespace lumbrin::lib
