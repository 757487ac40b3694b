// Starting the launcher again once an update is in place. On Linux the process image is
// replaced in place: the running launcher, still in its place, starts again and finds the
// update it is to watch. A running Cocoa application cannot be, so on macOS the kept launcher
// (or, without an update to watch, the bundle) is started after the old process has ended.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbrin::updater {

// Ends this process and starts the launcher at `executable` again with `arguments` (argv, the
// program's name first). When `rollback_folder` records an update waiting to be proven, what
// starts is the kept launcher, which watches the new one (rollback.hpp). Returns only on
// failure, with the failure's description.
std::string restart(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments,
                    const std::filesystem::path& rollback_folder = {});

// A command waiting for this process to end.
struct AfterExit {
    // The writing end of the pipe the waiter reads: open in this process only, close-on-exec,
    // and meant to stay open until the process ends. Closing it starts the command at once.
    int write_end = -1;
    // The waiting shell, a child of this process.
    pid_t waiter = -1;
};

// Starts a small /bin/sh that waits until every writing end of a pipe is closed, which happens
// when this process ends, and then runs `command` (argv; the program by its full path). The
// command's words are passed as arguments, never spliced into the script.
std::expected<AfterExit, std::string> start_after_exit(const std::vector<std::string>& command);

} // namespace lumbrin::updater
