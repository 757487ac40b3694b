#if !defined(__APPLE__)
#error "leftovers_macos.mm is for macOS; Linux builds leftovers_linux.cpp"
#endif

#include "shell/leftovers.hpp"
#include "sys/process.hpp"

#include <algorithm>
#include <libproc.h>
#include <unistd.h>

namespace lumbrin::shell {

// WKWebView's processes are XPC services, not children; what a restart hands over is a game the
// old image started.
void reap_inherited_children() {
    pid_t children[256];
    const int found = proc_listchildpids(getpid(), children, sizeof children);
    for (int i = 0; i < std::min(found, 256); ++i) {
        const pid_t child = children[i];
        // Without a thread to spare the child stays a zombie until we exit, as before.
        (void)sys::reap_in_background(child);
    }
}

} // namespace lumbrin::shell
