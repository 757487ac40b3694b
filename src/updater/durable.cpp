#include "updater/durable.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sys/unique_fd.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

std::string errno_text(int error) {
    return std::strerror(error);
}

} // namespace

UpdaterError install_error(std::string what, int error) {
    return {Kind::Install, std::move(what) + ": " + errno_text(error)};
}

// Flushes to the disk itself. On macOS fsync only reaches the drive, whose cache may still lose
// the new bundle in a power cut after the old one is gone; F_FULLFSYNC asks the drive to write
// out everything it holds, so one call after the files' fsync covers them all. File systems
// that refuse it get fsync, the most they offer.
int flush(int fd) {
#if defined(F_FULLFSYNC)
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(fd);
}

// A rename is only durable once the directory holding it is flushed.
void sync_directory(const fs::path& directory) {
    sys::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        flush(fd.get());
}

Result<void> sync_path(const fs::path& path, int (*sync)(int)) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(install_error("cannot open " + path.string(), errno));
    if (sync(fd.get()) != 0)
        return std::unexpected(install_error("cannot flush " + path.string(), errno));
    return {};
}

Result<void> sync_tree(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_symlink(error))
            continue;
        if (auto synced = sync_path(it->path()); !synced)
            return synced;
    }
    if (error)
        return std::unexpected(
            UpdaterError(Kind::Install, "cannot list " + root.string() + ": " + error.message()));
    return sync_path(root, flush);
}

Result<void> move_into_place(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(
            install_error("cannot move " + from.string() + " to " + to.string(), errno));
    sync_directory(to.parent_path());
    return {};
}

} // namespace lumbrin::updater
