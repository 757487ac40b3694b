// The test build's Linux window (lumbrin_shell_automation, never shipped): WebKitWebDriver drives
// this very window.
#if !defined(__linux__)
#error "window_hooks_automation_gtk.cpp is for the Linux window"
#endif

#include "shell/window_hooks_gtk.hpp"

namespace lumbrin::shell::hooks {

namespace {

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) {
    // Dereferenced only now, when the session asks: `view` is the address of the caller's pointer,
    // which is still null when allow_automation runs.
    return *static_cast<WebKitWebView**>(view);
}

void name_session(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "lumbrin-launcher");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session is first handed over by this signal, so its own handler is connected here, with
    // the same address passed along.
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

} // namespace

bool allow_automation(WebKitWebContext* context, WebKitWebView** view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The address must stay valid while sessions can start; run_window's Window lives until the
    // process ends.
    g_signal_connect(context, "automation-started", G_CALLBACK(name_session), view);
    return true;
}

} // namespace lumbrin::shell::hooks
