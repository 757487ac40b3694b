// The yardstick for the launcher's start-up: the plainest WebKitGTK window there is, 800 x 600,
// showing a static page of the launcher's page size with its background colour. Defaults for
// everything else; with --sandbox the web process runs in the sandbox as the launcher's does.
// The other options each turn on one of the launcher's settings, so that the benchmark can tell
// what each one is worth on its own.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The defaults describe the plain window. A memory limit of 0 stands for no limit, and `page`
// points into argv rather than holding a copy.
struct Options {
    bool sandbox = false;
    bool document_viewer = false;
    bool ephemeral = false;
    unsigned memory_limit_mib = 0;
    bool software = false;
    bool no_features = false;
    const char* page = nullptr;
};

constexpr const char* usage =
    "usage: bare_webview [--sandbox] [--document-viewer] [--ephemeral] [--memory-limit=MIB]\n"
    "                    [--software] [--no-features] PAGE.html\n";

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sandbox")
            options.sandbox = true;
        else if (arg == "--document-viewer")
            options.document_viewer = true;
        else if (arg == "--ephemeral")
            options.ephemeral = true;
        else if (arg.starts_with("--memory-limit="))
            options.memory_limit_mib = std::atoi(argv[i] + 15);
        else if (arg == "--software")
            options.software = true;
        else if (arg == "--no-features")
            options.no_features = true;
        else if (!arg.starts_with("--") && !options.page && i == argc - 1)
            options.page = argv[i];
        else
            return false;
    }
    // Reached with no page when there are no arguments or only options, which counts as a usage
    // error too.
    return options.page != nullptr;
}

// A data manager and memory pressure settings can only be given to a context while it is being
// constructed. Either option therefore needs a context of its own, while without them WebKit's
// shared default context serves, which the caller does not own.
WebKitWebContext* context_for(const Options& options) {
    if (!options.ephemeral && options.memory_limit_mib == 0)
        return webkit_web_context_get_default();
    WebKitWebsiteDataManager* data = options.ephemeral ? webkit_website_data_manager_new_ephemeral()
                                                       : webkit_website_data_manager_new(nullptr);
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    // Zero is not a limit WebKit accepts, so with `--ephemeral` alone the setter is skipped.
    if (options.memory_limit_mib > 0)
        webkit_memory_pressure_settings_set_memory_limit(memory, options.memory_limit_mib);
    // Without a limit the settings are WebKit's defaults.
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", memory, nullptr));
    // The context keeps its own copy of the settings and its own reference to the data manager, so
    // both local ones are released here.
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    return context;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::ifstream file(options.page, std::ios::binary);
    std::stringstream page;
    page << file.rdbuf();
    // Unlike gtk_init, this returns when no display can be opened, which lets the program report
    // it and exit with 1, distinct from the 2 for wrong usage.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bare_webview: no display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    WebKitWebContext* context = context_for(options);
    // The sandbox has to be chosen before the context starts a web process, hence before the view
    // is created.
    if (options.sandbox)
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    if (options.document_viewer)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    // These settings belong to the view. They are changed before the page is loaded, so the load
    // already runs under them.
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (options.software)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // One option switches this whole group off, so a benchmark run shows their joint effect and
    // not that of a single feature.
    if (options.no_features) {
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
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends gtk_main below, and with it the program.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The load is only started here and goes on in the main loop, so the window is shown without
    // waiting for the page.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "file:///");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
