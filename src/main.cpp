// The process entry: the window when there is nothing on the command line (and the launcher
// was built with one), the command line otherwise.
#include "cli/cli.hpp"
#include "cli/finder_arguments.hpp"
#include "http/http.hpp"

#if defined(LUMBRIN_WITH_WINDOW)
#include "shell/shell.hpp"
#endif

int main(int argc, char** argv) {
    // Before the window or any command starts a thread, as libcurl asks.
    lumbrin::http::initialise();
    // What Finder adds is dropped first: a start from Finder must open the window, and the
    // arguments the window keeps for a restart are these.
    auto arguments = lumbrin::cli::without_process_serial_numbers(argc, argv);
    argc = static_cast<int>(arguments.size()) - 1;
    argv = arguments.data();
#if defined(LUMBRIN_WITH_WINDOW)
    if (argc <= 1)
        return lumbrin::shell::run(argc, argv);
#endif
    return lumbrin::cli::run(argc, argv);
}
