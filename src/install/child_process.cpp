#include "install/child_process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/unique_fd.hpp"

extern char** environ;

namespace lumbrin::install {

namespace {

class FileActions {
  public:
    FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

} // namespace

std::optional<ChildOutcome> run_program(const std::string& program,
                                        const std::vector<std::string>& arguments, Lookup lookup) {
    // pipe2 is not on every platform; close-on-exec is set right after, so only the child's
    // standard error (dup2 clears the flag there) carries the writing end.
    int ends[2];
    if (::pipe(ends) != 0)
        return std::nullopt;
    sys::UniqueFd read_end(ends[0]);
    sys::UniqueFd write_end(ends[1]);
    if (::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;

    FileActions actions;
    if (!actions.ok() ||
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
            0 ||
        posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO) != 0)
        return std::nullopt;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned =
        lookup == Lookup::SearchPath
            ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawned != 0)
        return std::nullopt;
    write_end.reset();

    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        outcome.error_output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    outcome.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

} // namespace lumbrin::install
