// After process.restart the new image inherits the old image's children (its web and network
// processes, a running game) and knows nothing of them; they must still be reaped when they end.
#pragma once

namespace lumbrin::shell {

// Waits, on threads of its own, for every child the process has before it starts any.
void reap_inherited_children();

} // namespace lumbrin::shell
