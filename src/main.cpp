// The process entry: the window when there is nothing on the command line (and the launcher
// was built with one), the command line otherwise.
#include "cli/cli.hpp"

#if defined(LUMBRIN_WITH_WINDOW)
#include "shell/shell.hpp"
#endif

int main(int argc, char** argv) {
#if defined(LUMBRIN_WITH_WINDOW)
    if (argc <= 1)
        return lumbrin::shell::run(argc, argv);
#endif
    return lumbrin::cli::run(argc, argv);
}
