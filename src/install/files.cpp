#include "install/files.hpp"

#include "install/store.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace lumbrin::install {

namespace fs = std::filesystem;

Result<void> make_directories(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(io_error(error, dir));
    return {};
}

Result<void> write_all(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(io_error(errno_code(), path));
        data += n, size -= static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace lumbrin::install
