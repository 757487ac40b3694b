#if !defined(__linux__)
#error "user_activity_linux.cpp is the Linux user activity; macOS builds user_activity_macos.mm"
#endif

#include "sys/user_activity.hpp"

namespace lumbrin::sys {

// Nothing on Linux throttles a process whose window is hidden, and holding off the machine's
// idle sleep would need a desktop session's inhibitor, which not every session has.
UserActivity::UserActivity(const char*) {}

UserActivity::~UserActivity() = default;

} // namespace lumbrin::sys
