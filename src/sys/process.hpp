// Starting programs with an argument vector, never through a shell, and reaping them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace lumbrin::sys {

// How the program is named: an exact path, or a name looked up in PATH.
enum class Lookup { ExactPath, SearchPath };

// Where one standard stream of the child goes.
class Stream {
  public:
    enum class Kind { Inherit, Null, Descriptor };

    // The launcher's own stream.
    static Stream inherit() { return Stream(Kind::Inherit, -1); }
    // /dev/null, opened for reading (input) or writing (output and error).
    static Stream null() { return Stream(Kind::Null, -1); }
    // A copy of `fd`, which stays the caller's.
    static Stream descriptor(int fd) { return Stream(Kind::Descriptor, fd); }

    Kind kind() const { return m_kind; }
    int fd() const { return m_fd; }

  private:
    Stream(Kind kind, int fd) : m_kind(kind), m_fd(fd) {}
    Kind m_kind;
    int m_fd;
};

struct Command {
    // argv[0] names the program; the rest are its arguments.
    std::vector<std::string> argv{};
    Lookup lookup = Lookup::ExactPath;
    // "NAME=value" entries; nothing: the launcher's own environment.
    std::optional<std::vector<std::string>> environment{};
    // Empty: the launcher's own working directory.
    std::filesystem::path working_dir{};
    Stream input = Stream::inherit();
    Stream output = Stream::inherit();
    Stream error = Stream::inherit();
};

// Starts the command and returns the child's process id, or the reason it could not start
// (a program that is missing or not executable, a working directory that cannot be entered).
// The child inherits its three standard streams alone: every other descriptor of the launcher,
// with or without close-on-exec, is closed in it.
std::expected<pid_t, std::error_code> spawn(const Command& command);

// Waits until the child ends and returns its wait status (WIFEXITED and friends read it).
std::expected<int, std::error_code> wait(pid_t pid);

// The child's wait status when it has ended, nothing while it is still running.
std::expected<std::optional<int>, std::error_code> try_wait(pid_t pid);

// Whether a wait status is a normal exit with status 0.
bool exited_successfully(int status);

// Reaps the child whenever it ends, on a thread of its own that nobody joins, so that it leaves
// no zombie. Fails (with the reason) only when no thread can be started; the child then stays
// a zombie until the launcher exits, which harms nothing else.
std::expected<void, std::string> reap_in_background(pid_t pid);

} // namespace lumbrin::sys
