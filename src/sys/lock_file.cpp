#include "sys/lock_file.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace lumbrin::sys {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// flock(2) cannot wait and watch a stop request at once, so a waiter asks again this often;
// a command that waits for another launcher waits seconds at least.
constexpr auto retry_interval = std::chrono::milliseconds(100);

// Something other than a regular file where the lock file belongs is not the launcher's: a
// link must not lead the lock elsewhere, a pipe would block its opening. Only that entry is
// removed, never a regular file, which another launcher may hold.
std::expected<void, std::error_code> clear_the_place(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::expected<void, std::error_code>()
                               : std::unexpected(last_error());
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    return {};
}

std::expected<UniqueFd, std::error_code> open_lock_file(const fs::path& path) {
    // Something put in the place between the look and the opening is cleared on the next
    // round; a place that never stays a file gives up rather than going round for ever.
    for (int round = 0; round < 8; ++round) {
        if (auto cleared = clear_the_place(path); !cleared)
            return std::unexpected(cleared.error());
        UniqueFd fd(
            ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        if (!fd) {
            if (errno == ELOOP)
                continue;
            return std::unexpected(last_error());
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return std::unexpected(last_error());
        if (S_ISREG(st.st_mode))
            return fd;
    }
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Whether the lock just taken is on the file `path` names now. One launcher may have replaced
// a pipe in the place while another waited on the file it had opened before.
bool still_named(int fd, const fs::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

std::expected<std::optional<LockFile>, std::error_code>
LockFile::take(const fs::path& path, StopToken stop, const std::function<void()>& on_busy) {
    bool announced = false;
    for (;;) {
        auto fd = open_lock_file(path);
        if (!fd)
            return std::unexpected(fd.error());
        for (;;) {
            if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return std::unexpected(last_error());
            if (!announced) {
                announced = true;
                on_busy();
            }
            if (stop.stop_requested())
                return std::nullopt;
            std::this_thread::sleep_for(retry_interval);
        }
        if (still_named(fd->get(), path))
            return LockFile(std::move(*fd));
    }
}

} // namespace lumbrin::sys
