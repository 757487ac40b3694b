// Removing a build directory of any depth. The standard library's recursive removal holds one
// open directory per level, so a tree deeper than the descriptor limit (256 by default on
// macOS) stops it halfway; this holds at most two, whatever the depth.
#pragma once

#include "disk/install_error.hpp"

#include <filesystem>

namespace lumbrin::install {

// Removes `root` and everything below it without following symbolic links (a link is removed,
// not what it points to). Nothing there is fine. Io naming the path that could not be removed.
disk::Result<void> remove_tree(const std::filesystem::path& root);

} // namespace lumbrin::install
