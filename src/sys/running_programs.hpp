// The processes running now, as the system names what they hold: the executable each runs and
// the folder each works in. A folder that holds either must not be deleted under the program:
// on macOS a running app still loads its frameworks and resources from its bundle, and a game
// started from a script runs the shell, with its build as its working directory.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumbrin::sys {

struct RunningProgram {
    // Empty when the system does not tell it (a kernel thread has none).
    std::filesystem::path executable;
    // Empty when the system does not tell it.
    std::filesystem::path working_dir;
};

// Every process whose executable or working directory the system tells this user (processes
// of other users, and the kernel's own, are left out unless it tells them too). A program whose
// file was deleted while it runs still has the path it was started from, the file's name then
// perhaps marked as deleted; so has a working directory. Fails only when the processes cannot be
// listed at all: a caller about to delete a folder must then assume that any of them uses it.
std::expected<std::vector<RunningProgram>, std::error_code> running_programs();

} // namespace lumbrin::sys
