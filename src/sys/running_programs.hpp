// The executables of the processes running now, as the system names them. A folder that holds
// one must not be deleted under the program: on macOS a running app still loads its frameworks
// and resources from its bundle.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumbrin::sys {

// The executable path of every process whose path the system tells this user (processes of
// other users, and the kernel's own, are left out unless it tells them too). A program whose
// file was deleted while it runs still has the path it was started from, the file's name then
// perhaps marked as deleted. Fails only when the processes cannot be listed at all: a caller
// about to delete a folder must then assume that any of them runs from it.
std::expected<std::vector<std::filesystem::path>, std::error_code> running_executables();

} // namespace lumbrin::sys
