// The launcher as the window tests drive it: the same shell, linked with the WebKitWebDriver
// hooks (lumbrin_shell_automation), started by WebKitWebDriver with --automation. Never shipped.
#include "lib/process.hpp"
#include "lib/self_update_start.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    // First: the state every part of the process shares, set up in its own order.
    lumbrin::lib::Process process;
    if (auto status = lumbrin::lib::finish_self_update(argc, argv))
        return *status;
    return lumbrin::shell::run(process, argc, argv);
}
