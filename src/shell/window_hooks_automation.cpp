// The test build's window (lumbrin_shell_automation, never shipped).
#include "shell/window_hooks.hpp"

#include <cstdlib>

namespace lumbrin::shell::hooks {

bool close_after_first_navigation() {
    return std::getenv("LUMBRIN_EXIT_AFTER_FIRST_NAVIGATION") != nullptr;
}

} // namespace lumbrin::shell::hooks
