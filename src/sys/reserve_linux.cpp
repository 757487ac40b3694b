#if !defined(__linux__)
#error "reserve_linux.cpp is the Linux reservation; macOS builds reserve_macos.mm"
#endif

#include "sys/reserve.hpp"

#include <cstdint>

#include <fcntl.h>

namespace lumbrin::sys {

bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0 || offset > INT64_MAX || length > INT64_MAX - offset)
        return false;
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) == 0;
}

} // namespace lumbrin::sys
