#if !defined(__APPLE__)
#error "reserve_macos.mm is the macOS reservation; Linux builds reserve_linux.cpp"
#endif

#include "sys/reserve.hpp"

#include <cstdint>

#include <fcntl.h>

namespace lumbrin::sys {

// F_PREALLOCATE allocates from the end of the file; the size stays as it is.
bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0 || offset > INT64_MAX || length > INT64_MAX - offset)
        return false;
    fstore_t store{};
    store.fst_flags = F_ALLOCATEALL;
    store.fst_posmode = F_PEOFPOSMODE;
    store.fst_offset = 0;
    store.fst_length = static_cast<off_t>(length);
    return ::fcntl(fd, F_PREALLOCATE, &store) != -1;
}

} // namespace lumbrin::sys
