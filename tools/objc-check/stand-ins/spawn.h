// The C library's <spawn.h>, then what macOS adds to it, as its manual pages document them:
// posix_spawnattr_setflags(3) (POSIX_SPAWN_CLOEXEC_DEFAULT) and
// posix_spawn_file_actions_addclose(3) (posix_spawn_file_actions_addinherit_np). The number only
// keeps the flag distinct for this check; it is not meant to match the system's.
#pragma once

#include_next <spawn.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#ifdef __cplusplus
extern "C" {
#endif
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions, int filedes);
#ifdef __cplusplus
}
#endif
