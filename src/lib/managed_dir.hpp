// The managed directory: the launcher's per-user application data directory, named after the
// bundle identifier. Everything the launcher keeps on disk lives in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumbrin::lib {

// Resolves the directory and creates it with any missing parents (0777 before the umask).
// Called afresh by every command that touches the disk; nothing caches it. Fails with the
// resolver's or the system's description of the problem.
std::expected<std::filesystem::path, std::string> managed_dir();

} // namespace lumbrin::lib
