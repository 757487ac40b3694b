// The window as a module of its own, which the launcher loads only when it opens the window: a
// command-line call then never maps the GUI stack (GTK, WebKitGTK and the ~140 libraries behind
// them), which costs a fifth of a second and ~40 MiB before the first line of main.
//
// The module carries its own copy of the launcher's libraries, linked in and kept private to it
// (nothing of them is exported), so the window and its threads use one copy throughout: the
// module's HTTP client and locks, never a mix with the executable's, which stay unused.
#include "http/http.hpp"
#include "shell/shell.hpp"

extern "C" __attribute__((visibility("default"))) int lumbrin_window_run(int argc, char** argv) {
    // The module's own client is started here, still before any thread, as libcurl asks
    // (curl counts its global initialisations, so the executable's earlier one is harmless).
    lumbrin::http::initialise();
    return lumbrin::shell::run(argc, argv);
}
