// The yardstick for the launcher's start-up: the plainest WebKitGTK window there is, 800 x 600,
// showing a static page of the launcher's page size with its background colour. Defaults for
// everything else; with --sandbox the web process runs in the sandbox as the launcher's does.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    const bool sandbox = argc == 3 && std::string(argv[1]) == "--sandbox";
    if (argc != 2 && !sandbox) {
        std::fprintf(stderr, "usage: bare_webview [--sandbox] PAGE.html\n");
        return 2;
    }
    std::ifstream file(argv[argc - 1], std::ios::binary);
    std::stringstream page;
    page << file.rdbuf();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bare_webview: no display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    if (sandbox)
        webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "file:///");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
