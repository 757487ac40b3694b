#include "identity/opener_spawn.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumbrin::identity {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char seen) {
               return std::tolower(static_cast<unsigned char>(seen)) == wanted;
           });
}

std::string exit_description(std::string_view program, int status) {
    if (WIFSIGNALED(status))
        return std::string(program) + " was killed by signal " + std::to_string(WTERMSIG(status));
    return std::string(program) + " exited with status " + std::to_string(WEXITSTATUS(status));
}

// How long the opener may take before it counts as having handed the address to a browser.
// Some openers run the browser itself in the foreground ($BROWSER, x-www-browser) and only
// return when it closes; waiting for that would hold the sign-in until the browser quits.
constexpr auto opener_grace = std::chrono::seconds(5);

} // namespace

bool is_web_address(std::string_view url) {
    return starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://");
}

std::expected<void, std::string> spawn_opener(const char* program, SearchPath search,
                                              const std::string& url) {
    if (!is_web_address(url))
        return std::unexpected("refusing to open an address that is not http:// or https://");
    const std::string_view name = program;
    // The address is one argument of its own: no shell ever sees it.
    std::string program_arg(program);
    std::string url_arg(url);
    char* argv[] = {program_arg.data(), url_arg.data(), nullptr};
    // Our standard output may be a command's result (`invoke` prints JSON there); whatever
    // the opener or the browser it starts has to say goes to standard error instead, and
    // nothing of ours is offered as its input.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = search == SearchPath::Yes
                            ? ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ)
                            : ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::unexpected("could not start " + std::string(name) + ": " +
                               std::generic_category().message(spawned));

    const auto give_up = std::chrono::steady_clock::now() + opener_grace;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return std::unexpected("could not wait for " + std::string(name) + ": " +
                                   std::generic_category().message(errno));
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return {};
            return std::unexpected(exit_description(name, status));
        }
        if (std::chrono::steady_clock::now() >= give_up)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running: the browser has the address. Reap the opener whenever it ends; should no
    // thread be available for that, it stays a zombie until the launcher exits, which harms
    // nothing.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return {};
}

} // namespace lumbrin::identity
