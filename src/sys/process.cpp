#include "sys/process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sys/inheritance.hpp"

extern char** environ;

namespace lumbrin::sys {

namespace {

std::error_code errno_code(int error) {
    return {error, std::generic_category()};
}

class FileActions {
  public:
    FileActions() { m_error = ::posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() {
        if (m_error == 0)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // What failed first, 0 while nothing has.
    int error() const { return m_error; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

    void redirect(int target, const Stream& stream, int null_flags) {
        if (m_error != 0)
            return;
        switch (stream.kind()) {
        case Stream::Kind::Inherit:
            return;
        case Stream::Kind::Null:
            m_error =
                ::posix_spawn_file_actions_addopen(&m_actions, target, "/dev/null", null_flags, 0);
            return;
        case Stream::Kind::Descriptor:
            m_error = ::posix_spawn_file_actions_adddup2(&m_actions, stream.fd(), target);
            return;
        }
    }

    void change_directory(const std::filesystem::path& dir) {
        if (m_error == 0 && !dir.empty())
            m_error = ::posix_spawn_file_actions_addchdir_np(&m_actions, dir.c_str());
    }

  private:
    posix_spawn_file_actions_t m_actions{};
    int m_error = 0;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { m_error = ::posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes() {
        if (m_error == 0)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    int error() const { return m_error; }
    posix_spawnattr_t* get() { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes{};
    int m_error = 0;
};

// Pointers into `strings`, ended by a null pointer, as exec wants them.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const auto& text : strings)
        result.push_back(const_cast<char*>(text.c_str()));
    result.push_back(nullptr);
    return result;
}

} // namespace

std::expected<pid_t, std::error_code> spawn(const Command& command) {
    if (command.argv.empty())
        return std::unexpected(errno_code(EINVAL));
    FileActions actions;
    actions.redirect(STDIN_FILENO, command.input, O_RDONLY);
    actions.redirect(STDOUT_FILENO, command.output, O_WRONLY);
    actions.redirect(STDERR_FILENO, command.error, O_WRONLY);
    actions.change_directory(command.working_dir);
    if (actions.error() != 0)
        return std::unexpected(errno_code(actions.error()));
    SpawnAttributes attributes;
    if (attributes.error() != 0)
        return std::unexpected(errno_code(attributes.error()));
    if (int error = detail::inherit_standard_streams_only(attributes.get(), actions.get());
        error != 0)
        return std::unexpected(errno_code(error));

    const std::vector<char*> argv = pointers(command.argv);
    std::vector<char*> envp;
    if (command.environment)
        envp = pointers(*command.environment);
    char* const* env = command.environment ? envp.data() : environ;
    const char* program = command.argv.front().c_str();
    pid_t pid = 0;
    const int error =
        command.lookup == Lookup::SearchPath
            ? ::posix_spawnp(&pid, program, actions.get(), attributes.get(), argv.data(), env)
            : ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv.data(), env);
    if (error != 0)
        return std::unexpected(errno_code(error));
    return pid;
}

std::expected<int, std::error_code> wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(errno_code(errno));
    }
    return status;
}

std::expected<std::optional<int>, std::error_code> try_wait(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return std::unexpected(errno_code(errno));
        if (done == 0)
            return std::nullopt;
        return status;
    }
}

bool exited_successfully(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::expected<void, std::string> reap_in_background(pid_t pid) {
    try {
        std::thread([pid] { (void)wait(pid); }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

} // namespace lumbrin::sys
