// How the walks over a build folder (tree_removal, tree_size) open its directories: never
// through a symbolic link, so a link inside leads nowhere outside, never inherited by a child,
// and read through a stream that closes the directory when it goes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <memory>

namespace lumbrin::sys {

inline constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

} // namespace lumbrin::sys
