#if !defined(__APPLE__)
#error "sequential_read_macos.mm is the macOS form; Linux builds sequential_read_linux.cpp"
#endif

#include "sys/sequential_read.hpp"

#include <fcntl.h>

namespace lumbrin::sys {

void advise_sequential_read(int fd) {
    ::fcntl(fd, F_RDAHEAD, 1);
}

} // namespace lumbrin::sys
