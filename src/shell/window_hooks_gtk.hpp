// The Linux window's test hook (window_hooks_automation_gtk.cpp in the test build,
// window_hooks_gtk.cpp in the shipped one); see window_hooks.hpp.
#pragma once

#include <webkit2/webkit2.h>

namespace lumbrin::shell::hooks {

// Lets WebKitWebDriver drive the window through `context`: the session gets the launcher's name
// (the "browserName" the tests ask for) and, when it wants a browsing context, the view `*view`
// holds by then. Returns whether automation is on; the shipped build always refuses.
bool allow_automation(WebKitWebContext* context, WebKitWebView** view);

} // namespace lumbrin::shell::hooks
