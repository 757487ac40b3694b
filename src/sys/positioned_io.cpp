#include "sys/positioned_io.hpp"

#include <cerrno>

#include <unistd.h>

namespace lumbrin::sys {

bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
        ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = 0;
        if (n <= 0)
            return false;
        at += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace lumbrin::sys
