// The launcher as the window tests drive it: the same shell, linked with the WebKitWebDriver
// hooks (lumbrin_shell_automation), started by WebKitWebDriver with --automation. Never shipped.
#include "http/http.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    // Before the window starts a thread, as libcurl asks.
    lumbrin::http::initialise();
    return lumbrin::shell::run(argc, argv);
}
