#include "install/layout.hpp"
#include <unistd.h>

#include "gate/manifest.hpp"
#include "gate/platform.hpp"
#include "identity/requests.hpp"
#include "install/seal.hpp"
#include "install/store.hpp"
#include "keychain/keychain.hpp"
#include "launch/launch.hpp"
#include "lib/commands.hpp"
#include "lib/locks.hpp"
#include "lib/logs.hpp"
#include "lib/session.hpp"
#include "lumbrin/config.hpp"
#include "result/try.hpp"
#include "sys/diagnostics.hpp"
#include "version/version.hpp"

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

CommandResult<void> play(EventSink& events) {
    // Held until the game has started (or failed to), not for the game's lifetime: the game
    // inherits no descriptor of the launcher's, the lock file's neither.
    auto op_lock = TRY(OpLock::wait(events));

    const auto& dir = op_lock.managed_dir();
    auto base_url = gate::gate_base_url();
    auto installed = install::Layout(dir).read_record();
    if (!installed)
        return std::unexpected("no version installed");

    auto manifest = gate::fetch_manifest(base_url);
    if (!manifest)
        return std::unexpected("cannot verify current version: " + manifest.error().text());
    if (version::is_newer(manifest->min_launcher_version, config::version))
        return std::unexpected("launcher update required");
    if (version::is_newer(manifest->version, installed->version)) {
        // A release without a build for this platform says so: there is nothing to update to.
        TRY(manifest->file_for(gate::Platform::mac.key));
        return std::unexpected("game update required");
    }
    if (!install::is_install_healthy(installed->install_path))
        return std::unexpected(CommandError::damaged(
            "the installed build failed validation — press Update to repair it"));

    std::vector<launch::EnvVar> env{{"LUMBRIN_GATE_URL", base_url}};
    auto session = TRY(keychain::load_session());
    if (session) {
        const std::string& token = *session;
        auto player = identity::fetch_me(base_url, token);
        if (!player)
            return identity_failure(player.error());
        auto game_token = identity::request_game_token(base_url, token);
        if (!game_token)
            return identity_failure(game_token.error());
        env.push_back({"LUMBRIN_DISCORD_TOKEN", game_token->discord_access_token});
        env.push_back({"LUMBRIN_PLAYER_NAME", player->name});
        env.push_back({"LUMBRIN_PLAYER_TAG", player->tag});
    }

    // Kept open until the game has its own copy.
    auto game_log = game_output_log();
    TRY(launch::launch_game(installed->install_path, manifest->server, env,
                            {.fd = game_log.valid() ? game_log.get() : -1}));
    return {};
}

} // namespace lumbrin::lib
