// The commands the page calls, behind the router (the command table lists them), callable
// directly (tests, other hosts). Each takes the call's environment (lib/call_environment.hpp),
// which looks up the data folder, the gate's address, the credential, the manifest and the
// install record afresh for each call and at most once in it; the only state calls share is the
// two locks and the HTTP client. A failure is a CommandError: its kind, and the one line of
// text the page shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/call_environment.hpp"
#include "lib/command_error.hpp"
#include "lib/router.hpp"
#include "lib/status.hpp"
#include "sys/stop.hpp"

namespace lumbrin::lib {

template<typename T> using CommandResult = std::expected<T, CommandError>;

CommandResult<StatusReport> get_status(CallEnvironment& env);
CommandResult<StatusReport> sign_out(CallEnvironment& env);
// Holds SignInLock (tried, never waited for) while the browser round trip runs, up to 300 s.
CommandResult<StatusReport> sign_in(CallEnvironment& env, Opener& opener);
CommandResult<nlohmann::ordered_json> redeem_invite(CallEnvironment& env, std::string_view code);
CommandResult<nlohmann::ordered_json> change_name(CallEnvironment& env, std::string_view name);
// Waits for OpLock; sends "update-progress" through the call's events for every downloaded
// frame. A stop requested through the call's stop ends the update as Cancelled ("update
// cancelled"); the installed build and its record stay as they were.
CommandResult<StatusReport> update(CallEnvironment& env);
// What an update would fetch and what a stopped one left, for the page's Update and Resume:
// {"update":{"version":"1.3.0","bytes":n}|null,"paused":{"version":"1.2.0","bytes":n,"total":n}|null}.
// "update" is the manifest's build and the size of its archive when the status report would
// offer an update; "paused" is paused_download's (lib/download_info.hpp). Takes no lock and
// changes nothing: while an update downloads, "paused" describes its bytes so far.
CommandResult<nlohmann::ordered_json> get_download_info(CallEnvironment& env);
// Waits for OpLock; returns once the game has started.
CommandResult<void> play(CallEnvironment& env);
// Wait for OpLock. verify_game reads every file of the installed build against its index:
// {"checked":n,"damaged":[…],"missing":[…],"unreadable":[…],"repairBytes":n}, sending
// "verify-progress". repair_game restores the damaged and missing files (from the kept
// archive, else from the same build on the gate), sending "repair-progress":
// {"checked":n,"repaired":[…],"unreadable":[…],"source":"archive"|"gate"|"none",
// "repairBytes":n}. A stop ends either as Cancelled, which the router answers with the
// command's own line ("verify cancelled", "repair cancelled"); a repair stopped midway leaves
// every file whole, old or new.
CommandResult<nlohmann::ordered_json> verify_game(CallEnvironment& env);
CommandResult<nlohmann::ordered_json> repair_game(CallEnvironment& env);
// Wait for OpLock. The builds under "versions" other than the installed one,
// {"builds":[{"version":"1.2.0","bytes":n}],"bytes":total}, and their removal, which keeps any
// the game runs from: {"removed":[…],"kept":[{"version","bytes","reason"}],"bytes":freed}.
CommandResult<nlohmann::ordered_json> old_builds(CallEnvironment& env);
CommandResult<nlohmann::ordered_json> remove_old_builds(CallEnvironment& env);
// The folder of the launcher's log files (made when missing), as a JSON string.
CommandResult<nlohmann::ordered_json> show_logs_folder();
// Shows exactly that folder in the file manager: the page names no path of its own.
CommandResult<void> open_logs_folder(Opener& opener);

// The player's settings of the data folder (lib/settings.hpp) as {"downloadLimit": n | null},
// and the same after setting the download limit (bytes per second; none: no limit). The
// limit reaches a download running meanwhile, in this launcher or another, within a second.
CommandResult<nlohmann::ordered_json> get_settings(CallEnvironment& env);
CommandResult<nlohmann::ordered_json> set_settings(CallEnvironment& env,
                                                   std::optional<std::uint64_t> download_limit);

// The same commands for a caller with no environment of its own: each call gets a fresh one.
CommandResult<StatusReport> update(EventSink& events, sys::StopToken stop);
CommandResult<nlohmann::ordered_json> old_builds(EventSink& events);
CommandResult<nlohmann::ordered_json> remove_old_builds(EventSink& events);
CommandResult<nlohmann::ordered_json> redeem_invite(std::string_view code);
CommandResult<nlohmann::ordered_json> change_name(std::string_view name);

inline constexpr std::string_view update_progress_event = "update-progress";
// Sent by update before it tries a download again: {"seconds":4,"reason":"connection reset"}.
inline constexpr std::string_view update_retrying_event = "update-retrying";
inline constexpr std::string_view verify_progress_event = "verify-progress";
inline constexpr std::string_view repair_progress_event = "repair-progress";
// Sent by update once before a patch fetches the new archive's changed bytes:
// {"download":52300000,"size":1073741824}, the bytes to fetch and the archive's size.
inline constexpr std::string_view update_patch_event = "update-patch";
// Sent by update once before it continues a download with the bytes a stopped one left:
// {"version":"1.2.0","bytes":450887680,"total":1073741824}.
inline constexpr std::string_view update_resuming_event = "update-resuming";
// Sent by update once when the bytes a stopped download left belong to another build than the
// one granted now, which are then dropped: {"paused":"1.2.0","version":"1.3.0"}.
inline constexpr std::string_view update_superseded_event = "update-superseded";

} // namespace lumbrin::lib
