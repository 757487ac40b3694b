// The per-platform window (window_gtk.cpp, window_cocoa.mm): creates the window and its
// webview, serves the embedded page, hands the page's messages to the bridge and runs the
// event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "shell/host.hpp"

namespace lumbrin::shell {

struct WindowOptions {
    // What the window loads first, and the origin whose pages may call the bridge.
    std::string start_uri;
    std::string origin;
    bool developer_tools = false;
    // Let WebKitWebDriver drive the window; only the test build (window_hooks.hpp) honours it.
    bool automation = false;
};

// Called once the platform's host exists, before the page loads: returns the bridge that
// receives the page's messages.
using AttachBridge = std::function<std::shared_ptr<Bridge>(std::shared_ptr<Host>)>;

// Runs until the window closes; returns the exit status. Start-up failures: one line on
// standard error and a non-zero status.
int run_window(int argc, char** argv, const WindowOptions& options, const AttachBridge& attach);

} // namespace lumbrin::shell
