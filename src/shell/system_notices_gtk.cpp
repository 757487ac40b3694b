// The system's notifications on Linux: GLib's GNotification, which reaches the desktop's
// notification server (org.freedesktop.Notifications, or the portal in a sandbox) over the
// session bus.
#if !defined(__linux__)
#error "system_notices_gtk.cpp is for Linux; macOS builds system_notices_cocoa.mm"
#endif

#include "shell/system_notices.hpp"

#include <string>

#include <gio/gio.h>

#include "lumbrin/config.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::shell {

namespace {

void say_unavailable(std::string_view why) {
    sys::diagnostic(std::string(config::product_name) + ": system notifications are unavailable: ",
                    why);
}

} // namespace

struct SystemNotices::State {
    std::function<void()> bring_forward;
    // GNotification needs a registered GApplication. Made at the first notice rather than at
    // start-up, so a launcher that never posts one connects to nothing more than before; and
    // non-unique, so a second launcher still opens a window of its own instead of handing its
    // start over to the first one.
    GApplication* application = nullptr;
    bool unavailable = false;

    ~State() {
        if (application)
            g_object_unref(application);
    }

    static void activated(GApplication*, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->bring_forward)
            state->bring_forward();
    }

    GApplication* registered() {
        if (application || unavailable)
            return application;
        unavailable = true;
        const std::string id(config::bundle_identifier);
        if (!g_application_id_is_valid(id.c_str())) {
            say_unavailable("the bundle identifier is not an application id");
            return nullptr;
        }
        GApplication* made = g_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
        // The server's "open" of a notice activates the application: the window comes forward.
        g_signal_connect(made, "activate", G_CALLBACK(activated), this);
        GError* error = nullptr;
        if (!g_application_register(made, nullptr, &error)) {
            say_unavailable(error ? error->message : "the application could not register");
            g_clear_error(&error);
            g_object_unref(made);
            return nullptr;
        }
        // Without a session bus GLib registers the application all the same, but has nowhere
        // to send a notice.
        if (g_application_get_dbus_connection(made) == nullptr) {
            say_unavailable("no session bus");
            g_object_unref(made);
            return nullptr;
        }
        unavailable = false;
        application = made;
        return application;
    }
};

SystemNotices::SystemNotices(std::function<void()> bring_forward)
    : m_state(std::make_unique<State>()) {
    m_state->bring_forward = std::move(bring_forward);
}

SystemNotices::~SystemNotices() = default;

void SystemNotices::post(const Notice& notice) {
    GApplication* application = m_state->registered();
    if (application == nullptr)
        return;
    GNotification* message = g_notification_new(notice.title.c_str());
    if (!notice.body.empty())
        g_notification_set_body(message, notice.body.c_str());
    g_application_send_notification(application, notice.id.c_str(), message);
    g_object_unref(message);
    // The page restarts the launcher as soon as its own update is installed: the notice leaves
    // for the bus before the process image can be replaced.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
}

} // namespace lumbrin::shell
