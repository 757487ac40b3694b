// The launcher as the window tests drive it: the same shell, linked with the WebKitWebDriver
// hooks (lumbrin_shell_automation), started by WebKitWebDriver with --automation. Never shipped.
#include "http/http.hpp"
#include "lib/self_update_start.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    // Before the window starts a thread, as libcurl asks.
    lumbrin::http::initialise();
    if (auto status = lumbrin::lib::finish_self_update(argc, argv))
        return *status;
    return lumbrin::shell::run(argc, argv);
}
