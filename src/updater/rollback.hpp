// A way back from a launcher update that does not start.
//
// Before an update is put where it will run, the running launcher is kept in a folder of the
// managed directory with a record beside it. The next start of the kept launcher (the restart
// after the update, or any start from the command line) finds the record and becomes the
// watcher: it starts the new launcher, waits up to a minute for it to report a healthy start,
// and otherwise puts the kept launcher back in place, refuses that version until a newer one is
// offered, and starts the kept launcher again. The kept copy stays until the next successful
// update keeps the then running launcher instead.
//
// The folder holds "record.json", "started" (the new launcher's report) and one folder per kept
// version holding the kept executable or bundle under its own name.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater.hpp"

namespace lumbrin::updater::rollback {

// How long a new launcher has to report a healthy start.
inline constexpr std::chrono::seconds start_limit{60};

struct Record {
    enum class State {
        Pending,  // installed, not yet seen to start
        Started,  // reported a healthy start
        Restored, // did not start; the kept launcher is back
    };
    State state = State::Pending;
    std::string previous_version{};
    std::string next_version{};
    // Where the launcher lives (the executable on Linux, the bundle on macOS) and the
    // executable a start there runs.
    std::filesystem::path target{};
    std::filesystem::path target_executable{};
    // The new launcher's executable as the watcher starts it: on Linux the new file waiting
    // beside the target, which only a healthy start moves into place; on macOS the target's.
    std::filesystem::path next_executable{};
    // The kept launcher and its executable.
    std::filesystem::path kept{};
    std::filesystem::path kept_executable{};
    // Restored, and the page has not told the player yet.
    bool notice = false;
};

// The record, or nothing when there is none or it cannot be read.
std::optional<Record> read_record(const std::filesystem::path& folder);
Result<void> write_record(const std::filesystem::path& folder, const Record& record);

// Where a launcher of `version` is kept: a folder of its own, holding it under its own name.
std::filesystem::path kept_path(const std::filesystem::path& folder, std::string_view version,
                                const std::filesystem::path& target);

// Removes every kept launcher but `keep`, and a report left by an earlier update.
void remove_other_kept(const std::filesystem::path& folder, const std::filesystem::path& keep);

// What the player is told after a restore.
std::string restored_text(std::string_view version);

// The new launcher's report: it started and works (the window answered its page, or the
// command line began its command). Only the launcher the watcher waits for writes it; every
// other start does nothing. Fails silently: a missing report costs a restore, no more.
void report_started(const std::filesystem::path& folder, std::string_view version);

// The version a restore refused: an offer is taken only when it is newer.
std::optional<std::string> refused_version(const std::filesystem::path& folder);

// The restore's sentence once, for the page; nothing when there was none or it was told.
std::optional<std::string> take_notice(const std::filesystem::path& folder);

// The points between the watcher's steps, where a test ends the watcher.
enum class WatchStep {
    Starting,  // about to start the new launcher
    Waiting,   // the new launcher runs; waiting for its report
    Promoting, // it reported; about to move it into place
    Restoring, // the record says restored; about to remove the new launcher
    Restarting // about to start the kept launcher again
};

struct WatchOptions {
    std::chrono::milliseconds limit = start_limit;
    std::chrono::milliseconds poll = std::chrono::milliseconds(50);
    std::function<void(WatchStep)> step;
};

// Runs the watcher when the record holds an update from `running_version`, the launcher this
// process is. `arguments` is this process's argv (its program first); the new launcher gets
// the same, and the same standard streams and environment. Answers the exit status to end
// with when the new launcher started and has ended (128 + the signal when a signal ended it),
// or nothing when this launcher is to go on as usual: no update waiting, or the restore could
// not start the kept launcher again in its place (it is the kept launcher's code running here,
// so going on is the same).
std::optional<int> watch(const std::filesystem::path& folder, std::string_view running_version,
                         const std::vector<std::string>& arguments, const WatchOptions& options);

} // namespace lumbrin::updater::rollback
