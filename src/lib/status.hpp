// The status report: the one record from which the page decides what to show, and the player
// resolution that fills its signed-in part. Both never fail; what they cannot learn is
// reported as null or false, with a diagnostic line on standard error where the cause matters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gate/manifest.hpp"
#include "records/player.hpp"

namespace lumbrin::lib {

enum class Status { UpToDate, UpdateAvailable, LauncherOutdated, Offline };

// "upToDate", "updateAvailable", "launcherOutdated", "offline".
std::string_view status_word(Status status);

struct StatusReport {
    std::string launcher_version;
    std::optional<std::string> installed_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> changelog;
    std::optional<std::string> server;
    bool has_invite_key = false;
    bool signed_in = false;
    std::optional<records::GatePlayer> player;
    Status status = Status::Offline;
    std::optional<std::string> build_unavailable;

    // The ten keys, always all present, in the page's order; null for what is absent.
    nlohmann::ordered_json to_json() const;
};

// Fills the report from the install record of `dir`, the manifest if one was fetched, and
// the player's state as given.
StatusReport build_report(const std::filesystem::path& dir, const gate::Manifest* manifest,
                          bool signed_in, std::optional<records::GatePlayer> player);

struct ResolvedPlayer {
    bool signed_in = false;
    std::optional<records::GatePlayer> player;
};

// The saved session turned into the report's signed-in flag and player record: an expired
// session is forgotten; an unreadable store or player record is reported on standard error.
// Runs the legacy invite-key migration for a player it could fetch.
ResolvedPlayer resolve_player(const std::filesystem::path& dir, std::string_view base_url);

} // namespace lumbrin::lib
