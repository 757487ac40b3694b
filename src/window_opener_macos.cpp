/*
 * Hands the arguments to shell::run and returns its result.
 */
#include "window_opener.hpp"

#include "shell/shell.hpp"

namespace lumbrin {

int open_window(int argc, char** argv) {
    return shell::run(argc, argv);
}

} // namespace lumbrin
