// The two application-wide locks. Neither protects data: each keeps operations of its kind
// from overlapping. `update`, `play` and the commands on the installed build wait for OpLock;
// `sign_in` only tries SignInLock and gives up at once when another sign-in holds it. No
// command takes both. The guards release the lock on every path out of the command.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/command_error.hpp"
#include "lib/router.hpp"
#include "sys/lock_file.hpp"
#include "sys/stop.hpp"

namespace lumbrin::lib {

// Sent once by a command that finds another launcher holding OpLock, before it waits: {}.
inline constexpr std::string_view op_lock_waiting_event = "op-lock-waiting";

class OpLock {
  public:
    class Guard {
      public:
        // The managed directory, made before its lock file was taken.
        const std::filesystem::path& managed_dir() const { return m_dir; }

      private:
        friend class OpLock;
        Guard(std::unique_lock<std::mutex> local, std::filesystem::path dir, sys::LockFile file)
            : m_local(std::move(local)), m_dir(std::move(dir)), m_file(std::move(file)) {}
        // Released in reverse order: the other launchers' lock before this process's.
        std::unique_lock<std::mutex> m_local;
        std::filesystem::path m_dir;
        sys::LockFile m_file;
    };

    // Blocks the calling worker until the update, play, verify, repair or old-build command
    // running in this process has finished, then until the one of any other launcher has: a
    // lock file in the managed directory held with flock. Finding that one held, it sends
    // op_lock_waiting_event through `events` and waits on; a stop requested meanwhile ends the
    // wait with CommandError::cancelled(). Fails with one line when the managed directory
    // cannot be made or its lock file cannot be opened or locked: no command runs unlocked.
    [[nodiscard]] static std::expected<Guard, CommandError> wait(EventSink& events,
                                                                 sys::StopToken stop = {});
};

class SignInLock {
  public:
    using Guard = std::unique_lock<std::mutex>;
    // Nothing when a sign-in is already running.
    [[nodiscard]] static std::optional<Guard> try_take();
};

} // namespace lumbrin::lib
