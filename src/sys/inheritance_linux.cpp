#if defined(__APPLE__)
#error "inheritance_linux.cpp is for Linux; macOS builds inheritance_macos.mm"
#endif

#include "sys/inheritance.hpp"

namespace lumbrin::sys::detail {

// glibc's last file action closes every descriptor from 3 up in the child (close_range).
int inherit_standard_streams_only(posix_spawnattr_t*, posix_spawn_file_actions_t* actions) {
    return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

} // namespace lumbrin::sys::detail
