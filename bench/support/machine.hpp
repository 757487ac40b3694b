// What a benchmark's figures were measured on, printed beside them: figures from another CPU or
// file system are not comparable.
#pragma once

#include <filesystem>
#include <string>

namespace lumbrin::bench {

// The CPU's model name, as lscpu shows it ("model name" of /proc/cpuinfo), or "unknown".
std::string cpu_model();

// The type of the file system that holds `path` ("ext4", "tmpfs", "xfs", ...), from the mount
// table: the mount with the longest mount point that contains the path. "unknown" when none
// does.
std::string file_system_of(const std::filesystem::path& path);

} // namespace lumbrin::bench
