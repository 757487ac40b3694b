#if defined(__APPLE__)
#error "pipe_linux.cpp is for Linux; macOS builds pipe_macos.mm"
#endif

#include "sys/pipe.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumbrin::sys {

// Close-on-exec from the start: another thread starting a program at the same moment cannot
// inherit an end (a game holding the write end would keep a reader waiting for its exit).
std::expected<Pipe, std::error_code> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

} // namespace lumbrin::sys
