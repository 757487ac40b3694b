// A lock that holds across processes: flock(2) on a file kept for nothing else. The kernel
// releases it when the holder's descriptor closes, however the holder ends (a crash, a kill),
// so a lock is never left behind; the file itself is never removed, since a launcher waiting
// on a removed file would hold a lock nobody else can see.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "sys/stop.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::sys {

class LockFile {
  public:
    // Takes the lock on the file at `path`, created with mode 0600 when missing. A link is never
    // followed and a pipe never waited on: anything but a regular file in its place (a link, a
    // pipe, a socket, a device) is replaced by a new file; a folder fails with EISDIR. When
    // another process holds the lock, `on_busy` runs once and the wait goes on until the lock
    // is free, or answers nothing when `stop` is requested meanwhile. Fails with the system's
    // error when the file cannot be made, opened or locked.
    static std::expected<std::optional<LockFile>, std::error_code>
    take(const std::filesystem::path& path, StopToken stop, const std::function<void()>& on_busy);

    // Released when the lock goes.
    LockFile(LockFile&&) noexcept = default;
    LockFile& operator=(LockFile&&) noexcept = default;

  private:
    explicit LockFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

} // namespace lumbrin::sys
