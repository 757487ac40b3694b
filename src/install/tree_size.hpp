// The room a build directory takes on disk. A symbolic link counts as the link itself, never
// as what it points to, so a link that leads out of the folder adds nothing of what lies there.
// Like remove_tree, it holds at most two open directories, whatever the depth.
#pragma once

#include "disk/install_error.hpp"

#include <cstdint>
#include <filesystem>

namespace lumbrin::install {

// The bytes allocated to `root` and everything below it (what removing it would free); a file
// with several names below it counts once. An entry that goes away meanwhile counts nothing.
// Io naming the path that could not be read, or a folder that moved while it was counted.
disk::Result<std::uint64_t> tree_size(const std::filesystem::path& root);

} // namespace lumbrin::install
