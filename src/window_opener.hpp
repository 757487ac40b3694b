// Opening the window from main: where the window is a module (Linux, where the GUI stack is
// heavy to load), it is loaded from beside the executable only now; on macOS the window is
// linked into the executable and the system's frameworks come from the shared cache.
#pragma once

namespace lumbrin {

// Runs the window until it is closed and returns the process's exit status. When the window
// cannot be loaded or opened it writes one line to standard error and returns non-zero.
int open_window(int argc, char** argv);

} // namespace lumbrin
