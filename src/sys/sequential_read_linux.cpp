#if defined(__APPLE__)
#error "sequential_read_linux.cpp is the Linux form; macOS builds sequential_read_macos.mm"
#endif

#include "sys/sequential_read.hpp"

#include <fcntl.h>

namespace lumbrin::sys {

void advise_sequential_read(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

} // namespace lumbrin::sys
