// The launcher's window: one native window showing the embedded page, with the bridge that
// lets the page call the launcher's commands and the shell's own operations.
#pragma once

#include "lib/process.hpp"

namespace lumbrin::shell {

// Opens the window and runs the event loop until the window is closed; the page's calls go to
// the process's router, and its events to the page while the window lives. Returns the
// process's exit status. When the window cannot be created (no display, no webview) it writes
// one line to standard error and returns non-zero.
int run(lib::Process& process, int argc, char** argv);

} // namespace lumbrin::shell
