// What the window does only in the test build that WebKitWebDriver drives
// (lumbrin_shell_automation: window_hooks_automation*.cpp). The shipped launcher links
// window_hooks*.cpp instead, which refuse it all, so it never carries these hooks. The Linux
// window's own hook, on WebKitGTK's types, is in window_hooks_gtk.hpp.
#pragma once

#include "shell/notice.hpp"

namespace lumbrin::shell::hooks {

// A smoke run (LUMBRIN_EXIT_AFTER_FIRST_NAVIGATION set): the window closes once the page's first
// navigation has finished, ending the launcher with status 0, so a page that never loads shows up
// as a hung or failed run.
bool close_after_first_navigation();

// Every notice the window asks the system to show, as the window tests read them: with
// LUMBRIN_NOTIFICATION_LOG naming a file, one JSON line {"title": …, "body": …} is appended to it
// per notice. The shipped build records nothing.
void record_notice(const Notice& notice);

} // namespace lumbrin::shell::hooks
