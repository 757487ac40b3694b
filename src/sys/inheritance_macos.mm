#if !defined(__APPLE__)
#error "inheritance_macos.mm is for macOS; Linux builds inheritance_linux.cpp"
#endif

#include "sys/inheritance.hpp"

#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace lumbrin::sys::detail {

// POSIX_SPAWN_CLOEXEC_DEFAULT (posix_spawnattr_setflags(3)) treats every descriptor as
// close-on-exec except those the file actions name: a redirected stream is named by its dup2 or
// open action, a stream the child shares with the launcher by
// posix_spawn_file_actions_addinherit_np. Only a standard stream that is open is named: one the
// launcher was started without would make the spawn fail, and stays closed in the child.
int inherit_standard_streams_only(posix_spawnattr_t* attributes,
                                  posix_spawn_file_actions_t* actions) {
    short flags = 0;
    if (int error = ::posix_spawnattr_getflags(attributes, &flags); error != 0)
        return error;
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    if (int error = ::posix_spawnattr_setflags(attributes, flags); error != 0)
        return error;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1)
            continue;
        if (int error = ::posix_spawn_file_actions_addinherit_np(actions, fd); error != 0)
            return error;
    }
    return 0;
}

} // namespace lumbrin::sys::detail
