// What a started program inherits: its three standard streams and nothing else, whatever the
// launcher holds open, descriptors that libraries and frameworks opened without close-on-exec
// included (a game holding one keeps a file, a socket or a pipe's reader alive for as long as it
// runs). Internal to sys::spawn; one sibling per platform.
#pragma once

#include <spawn.h>

namespace lumbrin::sys::detail {

// Adds to a spawn's attributes and file actions, after every redirection of the standard
// streams, what closes the child's other descriptors. Answers 0, or the error number.
int inherit_standard_streams_only(posix_spawnattr_t* attributes,
                                  posix_spawn_file_actions_t* actions);

} // namespace lumbrin::sys::detail
