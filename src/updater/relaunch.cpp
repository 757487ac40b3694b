#include "updater/relaunch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace lumbrin::updater {

namespace {

// Reads until end of file (the waiting is the whole point; what is read is nothing), then
// becomes the command given after the script's name.
constexpr const char* wait_script = "read -r ignored; exec \"$@\"";

std::string errno_text(std::string what, int error) {
    return std::move(what) + ": " + std::strerror(error);
}

} // namespace

std::expected<AfterExit, std::string> start_after_exit(const std::vector<std::string>& command) {
    if (command.empty())
        return std::unexpected("nothing to start");
    int ends[2];
    // Both ends close on exec, so no other child of this process keeps the waiter waiting;
    // the reading end becomes the waiter's standard input. (pipe2 is not on every platform;
    // a child spawned by another thread between these calls could inherit an end.)
    if (::pipe(ends) != 0)
        return std::unexpected(errno_text("cannot create a pipe", errno));
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);

    std::vector<std::string> words{"/bin/sh", "-c", wait_script, "lumbrin-relaunch"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    pid_t waiter = -1;
    const int spawned = ::posix_spawn(&waiter, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (spawned != 0) {
        ::close(ends[1]);
        return std::unexpected(errno_text("cannot start /bin/sh", spawned));
    }
    return AfterExit{ends[1], waiter};
}

} // namespace lumbrin::updater
