// The two application-wide locks. Neither protects data: each keeps operations of its kind
// from overlapping. `update` and `play` wait for OpLock; `sign_in` only tries SignInLock and
// gives up at once when another sign-in holds it. No command takes both. The guards release
// the lock on every path out of the command.
#pragma once

#include <mutex>
#include <optional>

namespace lumbrin::lib {

class OpLock {
  public:
    using Guard = std::unique_lock<std::mutex>;
    // Blocks the calling worker until the running update or play has finished.
    [[nodiscard]] static Guard wait();
};

class SignInLock {
  public:
    using Guard = std::unique_lock<std::mutex>;
    // Nothing when a sign-in is already running.
    [[nodiscard]] static std::optional<Guard> try_take();
};

} // namespace lumbrin::lib
