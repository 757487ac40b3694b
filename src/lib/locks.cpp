#include "lib/locks.hpp"

#include "install/layout.hpp"

#include "lib/managed_dir.hpp"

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

std::expected<OpLock::Guard, CommandError> OpLock::wait(EventSink& events, sys::StopToken stop) {
    // This process's own callers queue on the mutex, so only one of them at a time waits for
    // another launcher and says so.
    std::unique_lock local(op_mutex());
    auto dir = managed_dir();
    if (!dir)
        return std::unexpected("the launcher's data folder cannot be made: " + dir.error());
    // The lock file makes OpLock hold across launchers.
    const auto path = install::Layout(*dir).operation_lock();
    auto file =
        sys::LockFile::take(path, stop, [&events] { events.emit(op_lock_waiting_event, "{}"); });
    if (!file)
        return std::unexpected("the lock file " + path.string() +
                               " cannot be taken: " + file.error().message());
    if (!*file)
        return std::unexpected(CommandError::cancelled());
    return Guard(std::move(local), std::move(*dir), std::move(**file));
}

std::optional<SignInLock::Guard> SignInLock::try_take() {
    Guard guard(sign_in_mutex(), std::try_to_lock);
    if (!guard.owns_lock())
        return std::nullopt;
    return guard;
}

} // namespace lumbrin::lib
