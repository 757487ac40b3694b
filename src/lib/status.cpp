/*
 * Gathers the status report in two steps, which update runs in this order. resolve_player turns
 * the saved session into a signed-in flag and a player record; build_report joins these to the
 * install record, the invite key and the manifest, and picks the status. to_json then writes the
 * result out for the page. Failures are not passed on as errors: they end as a null, a false or a
 * status word.
 */
#include "lib/status.hpp"

#include "gate/platform.hpp"
#include "identity/invite_key.hpp"
#include "identity/requests.hpp"
#include "install/layout.hpp"
#include "install/store.hpp"
#include "keychain/keychain.hpp"
#include "lib/build_state.hpp"
#include "lib/session.hpp"
#include "lumbrin/config.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

namespace {

// Only an absent value becomes null; a present but empty string stays an empty string.
nlohmann::ordered_json nullable(const std::optional<std::string>& text) {
    if (!text)
        return nullptr;
    return *text;
}

} // namespace

std::string_view status_word(Status status) {
    switch (status) {
    case Status::UpToDate:
        return "upToDate";
    case Status::UpdateAvailable:
        return "updateAvailable";
    case Status::LauncherOutdated:
        return "launcherOutdated";
    case Status::Offline:
        return "offline";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new one is left out.
    return "offline";
}

nlohmann::ordered_json StatusReport::to_json() const {
    nlohmann::ordered_json report;
    report["launcherVersion"] = launcher_version;
    report["installedVersion"] = nullable(installed_version);
    report["latestVersion"] = nullable(latest_version);
    report["changelog"] = nullable(changelog);
    report["server"] = nullable(server);
    report["hasInviteKey"] = has_invite_key;
    report["signedIn"] = signed_in;
    report["player"] = player ? records::player_info_json(*player) : nullptr;
    report["status"] = std::string(status_word(status));
    report["buildUnavailable"] = nullable(build_unavailable);
    return report;
}

StatusReport build_report(const std::filesystem::path& dir, const gate::Manifest* manifest,
                          bool signed_in, std::optional<records::GatePlayer> player) {
    StatusReport report;
    auto installed = install::Layout(dir).read_record();
    if (installed)
        report.installed_version = installed->version;

    if (manifest == nullptr) {
        report.status = Status::Offline;
    } else {
        // The order matters: with both launcher and build behind, the word is "launcherOutdated",
        // in line with update, which refuses to run in that state.
        if (launcher_outdated(*manifest))
            report.status = Status::LauncherOutdated;
        else if (installed_build_state(*manifest, installed) != BuildState::Current)
            report.status = Status::UpdateAvailable;
        else
            report.status = Status::UpToDate;

        report.latest_version = manifest->version;
        report.changelog = manifest->changelog;
        report.server = manifest->server;
        // A missing build does not change the status chosen above, so "updateAvailable" can stand
        // beside a filled "buildUnavailable".
        auto mac = manifest->file_for(gate::Platform::mac.key);
        if (!mac)
            report.build_unavailable = mac.error().text();
    }

    report.launcher_version = std::string(config::version);
    report.has_invite_key = identity::read_invite_key(dir).has_value();
    report.signed_in = signed_in;
    report.player = std::move(player);
    return report;
}

ResolvedPlayer resolve_player(const std::filesystem::path& dir, std::string_view base_url) {
    auto session = keychain::load_session();
    if (!session) {
        sys::diagnostic("credential store unavailable: ", session.error().text());
        return {};
    }
    // The outer layer held a store that could be read; an empty inner one means no session is
    // saved, which needs no diagnostic.
    if (!*session)
        return {};
    const std::string& token = **session;

    auto player = identity::fetch_me(base_url, token);
    if (!player) {
        if (player.error().kind() == identity::IdentityError::Kind::SessionExpired) {
            // Forgetting it is all that is left to do: the report shows the player signed out.
            forget_session_if_expired(player.error());
            return {};
        }
        sys::diagnostic("could not read the player record: ", player.error().text());
        // This failure does not show the session to be expired, so the player stays signed in,
        // with a null record.
        return {true, std::nullopt};
    }
    return {true, identity::migrate_legacy_invite_key(dir, base_url, token, std::move(*player))};
}

} // namespace lumbrin::lib
