// The file writes the installer makes, each failure an Io error naming the path.
#pragma once

#include "disk/install_error.hpp"

#include <filesystem>

namespace lumbrin::install {

// Creates `dir` with its missing parents (0777 before the mask); an existing one is fine.
disk::Result<void> make_directories(const std::filesystem::path& dir);

} // namespace lumbrin::install
