// The file writes the installer makes, each failure an Io error naming the path.
#pragma once

#include "install/install_error.hpp"

#include <cstddef>
#include <filesystem>

namespace lumbrin::install {

// Creates `dir` with its missing parents (0777 before the mask); an existing one is fine.
Result<void> make_directories(const std::filesystem::path& dir);

// Writes all `size` bytes to `fd`; `path` names the file in the error.
Result<void> write_all(int fd, const char* data, std::size_t size,
                       const std::filesystem::path& path);

} // namespace lumbrin::install
