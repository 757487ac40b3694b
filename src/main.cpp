// The process entry: the window when there is nothing on the command line (and the launcher
// was built with one), the command line otherwise.
#include "cli/cli.hpp"
#include "cli/finder_arguments.hpp"
#include "lib/process.hpp"
#include "lib/self_update_start.hpp"

#if defined(LUMBRIN_WITH_WINDOW)
#include "shell/shell.hpp"
#endif

int main(int argc, char** argv) {
    // First: the state every part of the process shares, set up in its own order.
    lumbrin::lib::Process process;
    // What Finder adds is dropped first: a start from Finder must open the window, and the
    // arguments the window keeps for a restart are these.
    auto arguments = lumbrin::cli::without_process_serial_numbers(argc, argv);
    argc = static_cast<int>(arguments.size()) - 1;
    argv = arguments.data();
    // A launcher update waiting to be proven is started and watched before anything else.
    if (auto status = lumbrin::lib::finish_self_update(argc, argv))
        return *status;
#if defined(LUMBRIN_WITH_WINDOW)
    if (argc <= 1)
        return lumbrin::shell::run(process, argc, argv);
#endif
    // The command line has started: from here a failure is the command's, not the launcher's.
    lumbrin::lib::report_healthy_start();
    return lumbrin::cli::run(process, argc, argv);
}
