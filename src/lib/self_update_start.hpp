// A start of the launcher after its own update: the watcher that keeps a new launcher that
// does not start from stranding the player, and the new launcher's report that it did start
// (updater/rollback.hpp). Header-only for the reason linked_updater.hpp gives: the updater's
// code comes from whichever updater the host links.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/managed_dir.hpp"
#include "lumbrin/config.hpp"
#include "result/try.hpp"
#include "updater/rollback.hpp"

namespace lumbrin::lib {

// The folder of the managed directory that holds the kept launcher and the update's record.
inline std::expected<std::filesystem::path, std::string> rollback_folder() {
    return TRY(managed_dir()) / "launcher-rollback";
}

// First thing at every start: when an update from this launcher waits to be proven, this
// process becomes its watcher. Answers the exit status to end with, or nothing to go on.
inline std::optional<int> finish_self_update(int argc, char** argv) {
    auto folder = rollback_folder();
    if (!folder)
        return std::nullopt;
    return updater::rollback::watch(*folder, config::version,
                                    std::vector<std::string>(argv, argv + argc), {});
}

// The launcher started and works: the window answered its page, or the command line is about
// to run its command.
inline void report_healthy_start() {
    if (auto folder = rollback_folder())
        updater::rollback::report_started(*folder, config::version);
}

// The sentence for the page after a restore, once.
inline std::optional<std::string> take_restored_notice() {
    auto folder = rollback_folder();
    if (!folder)
        return std::nullopt;
    return updater::rollback::take_notice(*folder);
}

} // namespace lumbrin::lib
