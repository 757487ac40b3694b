// The window on Linux: GTK 3 with WebKitGTK 4.1.
#if !defined(__linux__)
#error "window_gtk.cpp is the Linux window; macOS builds window_cocoa.mm"
#endif

#include "shell/window.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "lumbrin/config.hpp"
#include "shell/page_files.hpp"
#include "shell/page_loss.hpp"
#include "shell/system_notices.hpp"
#include "shell/window_hooks.hpp"
#include "shell/window_hooks_gtk.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::shell {

namespace {

// G_CALLBACK's C cast chokes on the commas of a lambda; this takes the function pointer.
template<typename Fn> GCallback callback(Fn* fn) {
    return reinterpret_cast<GCallback>(fn);
}

template<typename T> struct GObjectDeleter {
    void operator()(T* object) const { g_object_unref(object); }
};
template<typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

class GtkReply final : public Reply {
  public:
    GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    ~GtkReply() override {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    GtkReply(const GtkReply&) = delete;
    GtkReply& operator=(const GtkReply&) = delete;

    void resolve(const std::string& json) override {
        GObjectPtr<JSCValue> value(jsc_value_new_from_json(m_context, json.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }
    void reject(const std::string& text) override {
        webkit_script_message_reply_return_error_message(m_reply, text.c_str());
    }

  private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

class GtkHost final : public Host {
  public:
    GtkHost(GtkWindow* window, WebKitWebView* view)
        : m_window(window), m_view(view), m_notices([window] { gtk_window_present(window); }) {}

    void close() { m_closed = true; }

    void dispatch(std::function<void()> task) override {
        if (m_closed)
            return;
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void deliver_event(const std::string& name, const std::string& payload_json,
                       std::function<void()> done) override {
        // The arguments travel as a dictionary: the body is a constant, nothing is spliced.
        static constexpr const char* body =
            "const listener = window.__lumbrinEvent;"
            "if (typeof listener === 'function') listener(name, JSON.parse(payload));";
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "name", "s", name.c_str());
        g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
        webkit_web_view_call_async_javascript_function(
            m_view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void()>> done(
                    static_cast<std::function<void()>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &error);
                if (value)
                    g_object_unref(value);
                if (error)
                    g_error_free(error);
                (*done)();
            },
            new std::function<void()>(std::move(done)));
    }

    void show_message(const MessageDialog& spec,
                      std::function<void(std::string label)> done) override {
        GtkWidget* dialog = gtk_message_dialog_new(
            m_window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            spec.kind == DialogKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
            "%s", spec.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
        if (spec.cancel_label)
            gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label->c_str(),
                                  GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

        struct Pending {
            std::string ok;
            std::string dismissed;
            std::function<void(std::string)> done;
        };
        auto* pending =
            new Pending{spec.ok_label, spec.cancel_label.value_or(spec.ok_label), std::move(done)};
        g_signal_connect_data(
            dialog, "response", callback(+[](GtkDialog* dialog, gint response, gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                auto done = std::move(pending->done);
                std::string label = response == GTK_RESPONSE_OK ? pending->ok : pending->dismissed;
                gtk_widget_destroy(GTK_WIDGET(dialog));
                if (done)
                    done(std::move(label));
            }),
            pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
            GConnectFlags(0));
        gtk_widget_show(dialog);
    }

    bool in_front() const override { return gtk_window_is_active(m_window); }

    void post_notice(const Notice& notice) override { m_notices.post(notice); }

    // The freedesktop desktops have no common place for a download's progress on an
    // application's icon; the page's own bar shows it.
    void show_download_progress(std::optional<int>) override {}

  private:
    GtkWindow* m_window;
    WebKitWebView* m_view;
    std::atomic<bool> m_closed = false;
    SystemNotices m_notices;
};

struct Window {
    WindowOptions options;
    std::shared_ptr<GtkHost> host;
    std::shared_ptr<Bridge> bridge;
    WebKitWebView* view = nullptr;
    GtkWidget* main_window = nullptr;
    ReloadBudget reloads;
};

GdkRGBA page_colour() {
    const Rgb background = page_background();
    return GdkRGBA{background.red / 255.0, background.green / 255.0, background.blue / 255.0, 1.0};
}

// The page keeps nothing (no storage, no cache on disk) and shows one small document: an
// ephemeral data manager and the document viewer's cache model. WebKit's memory-pressure
// settings are left at their defaults: a web process limit of 256 MiB changed nothing measurable
// at idle (bench/startup's bare window with --memory-limit), and a kill threshold would only
// take the player's screen away.
WebKitWebContext* new_web_context() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// Features the page does not use stay off: nothing to set up in the web process for them.
void leave_out_unused_features(WebKitSettings* settings) {
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    // A flat page (no canvas, video, 3D or large animation): painted in software it shows as
    // soon, and the GPU compositing WebKit would set up for it costs some 60 MiB of PSS across
    // the processes (bench/startup).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Until the page paints, the window shows what lies under it: the toplevel's X background (the
// server fills it the moment the window is mapped), GTK's window background, and the web view's
// own background (set where the view is made). All three are the page's colour.
void wear_page_colour(GtkWidget* main_window) {
    const GdkRGBA colour = page_colour();
    GtkCssProvider* css = gtk_css_provider_new();
    char rule[64];
    std::snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }",
                  page_background().red, page_background().green, page_background().blue);
    gtk_css_provider_load_from_data(css, rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(main_window),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // GDK has no other way to set the X window's own background, which is what the server
    // shows between the map and GTK's first draw.
    gtk_widget_realize(main_window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(main_window), &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The web process ended under the page: a new one starts with the page loaded again, within
// the budget; past it the player is told and the launcher closes.
void reload_after_loss(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                       gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    sys::diagnostic(config::product_name,
                    reason == WEBKIT_WEB_PROCESS_CRASHED
                        ? ": the page's web process ended (crashed)"
                        : ": the page's web process ended (over its memory limit)");
    if (window->reloads.allow_reload()) {
        webkit_web_view_load_uri(view, window->options.start_uri.c_str());
        return;
    }
    window->host->show_message(
        page_lost_dialog(),
        [main_window = window->main_window](std::string) { gtk_widget_destroy(main_window); });
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const PageFile* file = is_same_origin(uri, page_origin)
                               ? find_page_file(webkit_uri_scheme_request_get_path(request))
                               : nullptr;
    static constexpr char not_found[] = "not found";
    GInputStream* body = g_memory_input_stream_new_from_data(
        file ? file->data : reinterpret_cast<const unsigned char*>(not_found),
        file ? gssize(file->size) : gssize(sizeof not_found - 1), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(
        body, file ? gint64(file->size) : gint64(sizeof not_found - 1));
    webkit_uri_scheme_response_set_status(response, file ? 200 : 404, nullptr);
    const std::string content_type = file ? std::string(file->content_type) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The headers replace the response's own, content type included: with nosniff, a style
    // sheet without "text/css" is refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(content_security_policy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(body);
}

gboolean receive_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    char* json = jsc_value_to_json(value, 0);
    const char* uri = webkit_web_view_get_uri(window->view);
    window->bridge->receive(uri ? uri : "", json ? json : "",
                            std::make_shared<GtkReply>(reply, jsc_value_get_context(value)));
    g_free(json);
    return TRUE;
}

// Only the launcher's own origin is ever shown; links elsewhere and new windows go nowhere.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && is_same_origin(uri, window->options.origin))
            return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

int run_window(int argc, char** argv, const WindowOptions& options, const AttachBridge& attach) {
    if (!gtk_init_check(&argc, &argv)) {
        sys::diagnostic(config::product_name, ": cannot open the window: no display available");
        return 1;
    }
    // Lives until the process ends: workers may still hold the host after the loop stops.
    auto* window = new Window{options, nullptr, nullptr, nullptr, nullptr, {}};

    // The window is shown first, in the page's colour, and the web view is made and loaded into
    // it after: the player sees the window while WebKit starts up behind it.
    GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->main_window = main_window;
    gtk_window_set_role(GTK_WINDOW(main_window), "main");
    gtk_window_set_title(GTK_WINDOW(main_window), std::string(config::product_name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(main_window), 800, 600);
    gtk_window_set_resizable(GTK_WINDOW(main_window), FALSE);
    wear_page_colour(main_window);
    g_signal_connect(main_window, "destroy", callback(+[] { gtk_main_quit(); }), nullptr);
    gtk_widget_show(main_window);
    gdk_display_flush(gtk_widget_get_display(main_window));

    WebKitWebContext* context = new_web_context();
    // Before anything starts a web process.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, std::string(page_scheme).c_str(),
                                           serve_page_file, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), std::string(page_scheme).c_str());
    const bool automation = options.automation && hooks::allow_automation(context, &window->view);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(message_handler).c_str(), nullptr);
    g_signal_connect(
        content, ("script-message-with-reply-received::" + std::string(message_handler)).c_str(),
        callback(receive_message), window);

    window->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    const GdkRGBA colour = page_colour();
    webkit_web_view_set_background_color(window->view, &colour);
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    leave_out_unused_features(settings);
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    g_signal_connect(window->view, "decide-policy", callback(decide_policy), window);
    g_signal_connect(
        window->view, "create",
        callback(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; }),
        nullptr);
    g_signal_connect(window->view, "web-process-terminated", callback(reload_after_loss), window);
    // The page (or an automation session) may close the window; that ends the launcher.
    g_signal_connect(window->view, "close", callback(+[](WebKitWebView*, gpointer main_window) {
                         gtk_widget_destroy(GTK_WIDGET(main_window));
                     }),
                     main_window);
    gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(window->view));

    if (hooks::close_after_first_navigation())
        g_signal_connect(window->view, "load-changed",
                         callback(+[](WebKitWebView*, WebKitLoadEvent event, gpointer main_window) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 gtk_widget_destroy(GTK_WIDGET(main_window));
                         }),
                         main_window);

    window->host = std::make_shared<GtkHost>(GTK_WINDOW(main_window), window->view);
    window->bridge = attach(window->host);

    webkit_web_view_load_uri(window->view, options.start_uri.c_str());
    gtk_widget_show(GTK_WIDGET(window->view));
    // Added after the window was shown, the view is not the window's focus yet; the keyboard
    // belongs to the page from the start.
    gtk_widget_grab_focus(GTK_WIDGET(window->view));
    gtk_main();
    window->host->close();
    return 0;
}

} // namespace lumbrin::shell
