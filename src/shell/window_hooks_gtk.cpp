// The shipped Linux window: WebKitWebDriver is refused.
#if !defined(__linux__)
#error "window_hooks_gtk.cpp is for the Linux window"
#endif

#include "shell/window_hooks_gtk.hpp"

namespace lumbrin::shell::hooks {

bool allow_automation(WebKitWebContext*, WebKitWebView**) {
    return false;
}

} // namespace lumbrin::shell::hooks
