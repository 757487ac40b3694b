#include "install/tree_removal.hpp"

#include "install/store.hpp"
#include "sys/dir_stream.hpp"
#include "sys/unique_fd.hpp"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

bool is_directory(DIR* dir, const dirent* entry) {
#ifdef DT_DIR
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
#endif
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

fs::path path_of(const fs::path& root, const std::vector<std::string>& below) {
    fs::path path = root;
    for (const auto& name : below)
        path /= name;
    return path;
}

} // namespace

disk::Result<void> remove_tree(const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0)
        return errno == ENOENT ? disk::Result<void>{}
                               : std::unexpected(disk::io_error(disk::errno_code(), root));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(root.c_str()) != 0)
            return std::unexpected(disk::io_error(disk::errno_code(), root));
        return {};
    }

    // Walks down by name and back up through "..", holding only the directory being emptied;
    // `below` is the way from the root to it.
    std::vector<std::string> below;
    sys::UniqueFd fd(::open(root.c_str(), sys::directory_flags));
    if (!fd)
        return std::unexpected(disk::io_error(disk::errno_code(), root));
    for (;;) {
        sys::DirStream dir(::fdopendir(fd.get()));
        if (!dir) {
            auto error = disk::errno_code();
            return std::unexpected(disk::io_error(error, path_of(root, below)));
        }
        fd.release(); // closed with the directory stream from here on
        std::string child;
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (is_directory(dir.get(), entry)) {
                child = name;
                break;
            }
            if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) != 0 && errno != ENOENT)
                return std::unexpected(
                    disk::io_error(disk::errno_code(), path_of(root, below) / name));
            errno = 0;
        }
        if (child.empty() && errno != 0)
            return std::unexpected(disk::io_error(disk::errno_code(), path_of(root, below)));

        if (!child.empty()) {
            fd.reset(::openat(::dirfd(dir.get()), child.c_str(), sys::directory_flags));
            if (!fd)
                return std::unexpected(
                    disk::io_error(disk::errno_code(), path_of(root, below) / child));
            below.push_back(std::move(child));
            continue;
        }
        // Emptied: go up and remove it, then look at its parent again.
        if (below.empty())
            break;
        fd.reset(::openat(::dirfd(dir.get()), "..", sys::directory_flags));
        if (!fd)
            return std::unexpected(disk::io_error(disk::errno_code(), path_of(root, below)));
        dir.reset();
        if (::unlinkat(fd.get(), below.back().c_str(), AT_REMOVEDIR) != 0) {
            auto error = disk::errno_code();
            return std::unexpected(disk::io_error(error, path_of(root, below)));
        }
        below.pop_back();
    }
    if (::rmdir(root.c_str()) != 0)
        return std::unexpected(disk::io_error(disk::errno_code(), root));
    return {};
}

} // namespace lumbrin::install
