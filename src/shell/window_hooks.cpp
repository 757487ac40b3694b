// The shipped window: no smoke-run exit, no record of notices.
#include "shell/window_hooks.hpp"

namespace lumbrin::shell::hooks {

bool close_after_first_navigation() {
    return false;
}

void record_notice(const Notice&) {}

} // namespace lumbrin::shell::hooks
