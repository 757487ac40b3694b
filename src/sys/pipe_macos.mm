#if !defined(__APPLE__)
#error "pipe_macos.mm is for macOS; Linux builds pipe_linux.cpp"
#endif

#include "sys/pipe.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumbrin::sys {

// macOS has no pipe2: the ends are marked close-on-exec right after they are made.
std::expected<Pipe, std::error_code> make_pipe() {
    int ends[2];
    if (::pipe(ends) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    for (int end : ends) {
        if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return pipe;
}

} // namespace lumbrin::sys
