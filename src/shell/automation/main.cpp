// The launcher as the window tests drive it: the same shell, built with the WebKitWebDriver
// hooks, started by WebKitWebDriver with --automation. Never shipped.
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    return lumbrin::shell::run(argc, argv);
}
