#include "lib/locks.hpp"

namespace lumbrin::lib {

namespace {
// Both exist, unlocked, before the first command can run; function-local statics are created
// once even when two commands reach them at the same moment.
std::mutex& op_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::mutex& sign_in_mutex() {
    static std::mutex mutex;
    return mutex;
}
} // namespace

OpLock::Guard OpLock::wait() {
    return Guard(op_mutex());
}

std::optional<SignInLock::Guard> SignInLock::try_take() {
    Guard guard(sign_in_mutex(), std::try_to_lock);
    if (!guard.owns_lock())
        return std::nullopt;
    return guard;
}

} // namespace lumbrin::lib
