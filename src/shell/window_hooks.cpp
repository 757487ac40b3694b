// The shipped window: no smoke-run exit.
#include "shell/window_hooks.hpp"

namespace lumbrin::shell::hooks {

bool close_after_first_navigation() {
    return false;
}

} // namespace lumbrin::shell::hooks
