// What the window does only in the test build that WebKitWebDriver drives
// (lumbrin_shell_automation: window_hooks_automation*.cpp). The shipped launcher links
// window_hooks*.cpp instead, which refuse it all, so it never carries these hooks. The Linux
// window's own hook, on WebKitGTK's types, is in window_hooks_gtk.hpp.
#pragma once

namespace lumbrin::shell::hooks {

// A smoke run (LUMBRIN_EXIT_AFTER_FIRST_NAVIGATION set): the window closes once the page's first
// navigation has finished, ending the launcher with status 0, so a page that never loads shows up
// as a hung or failed run.
bool close_after_first_navigation();

} // namespace lumbrin::shell::hooks
