#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/file.hpp"
#include "sys/pipe.hpp"
#include "sys/process.hpp"
#include "sys/scratch_dir.hpp"

namespace lumbrin::sys {
namespace {

// Everything that arrives on the read end until every write end is closed.
std::string read_all(const UniqueFd& fd) {
    auto text = read_to_end(fd.get());
    EXPECT_TRUE(text.has_value()) << text.error().message();
    return text.value_or("");
}

struct Finished {
    int status;
    std::string output;
};

// Runs the command with its standard output on a pipe and waits for it.
Finished run(Command command) {
    auto pipe = make_pipe();
    EXPECT_TRUE(pipe.has_value());
    command.output = Stream::descriptor(pipe->write_end.get());
    auto pid = spawn(command);
    EXPECT_TRUE(pid.has_value()) << pid.error().message();
    if (!pid)
        return {-1, ""};
    pipe->write_end.reset();
    std::string output = read_all(pipe->read_end);
    auto status = wait(*pid);
    EXPECT_TRUE(status.has_value());
    return {status.value_or(-1), output};
}

Command shell(std::string script) {
    return Command{.argv = {"/bin/sh", "-c", std::move(script)}};
}

TEST(Spawn, PassesEveryArgumentUntouched) {
    Command command = shell("printf '%s|' \"$@\"");
    command.argv.insert(command.argv.end(), {"sh", "a b", "$(id)", "", "'\"*"});
    const Finished result = run(command);
    EXPECT_TRUE(exited_successfully(result.status));
    EXPECT_EQ(result.output, "a b|$(id)||'\"*|");
}

TEST(Spawn, LooksUpThePathOnlyWhenAsked) {
    Command command{.argv = {"sh", "-c", "echo found"}, .lookup = Lookup::SearchPath};
    EXPECT_EQ(run(command).output, "found\n");

    command.lookup = Lookup::ExactPath; // "sh" in the working directory: there is none
    auto pid = spawn(command);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), std::errc::no_such_file_or_directory);
}

TEST(Spawn, AMissingProgramFailsWithTheReason) {
    auto pid = spawn(Command{.argv = {"/nonexistent/program"}});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(spawn(Command{}).has_value());
}

TEST(Spawn, EnvironmentIsOursOrExactlyTheOneGiven) {
    ::setenv("LUMBRIN_SYS_TEST", "inherited", 1);
    EXPECT_EQ(run(shell("printf %s \"$LUMBRIN_SYS_TEST\"")).output, "inherited");

    Command command = shell("env");
    command.environment = std::vector<std::string>{"ONLY=this", "AND=that"};
    const std::string output = run(command).output;
    EXPECT_NE(output.find("ONLY=this\n"), std::string::npos);
    EXPECT_NE(output.find("AND=that\n"), std::string::npos);
    EXPECT_EQ(output.find("LUMBRIN_SYS_TEST"), std::string::npos);
    ::unsetenv("LUMBRIN_SYS_TEST");
}

using SpawnIn = ScratchDir;

TEST_F(SpawnIn, TheWorkingDirectoryIsEnteredFirst) {
    Command command = shell("pwd -P");
    command.working_dir = dir();
    EXPECT_EQ(run(command).output, std::filesystem::canonical(dir()).string() + "\n");

    command.working_dir = dir() / "missing";
    auto pid = spawn(command);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), std::errc::no_such_file_or_directory);
}

TEST(Spawn, StreamsGoWhereTheyAreSent) {
    // Standard input on /dev/null reads as empty at once; standard error can be sent to the
    // same place as the output, or thrown away.
    Command command = shell("cat; echo out; echo err >&2");
    command.input = Stream::null();
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.has_value());
    command.error = Stream::descriptor(pipe->write_end.get());
    command.output = Stream::null();
    auto pid = spawn(command);
    ASSERT_TRUE(pid.has_value());
    pipe->write_end.reset();
    EXPECT_EQ(read_all(pipe->read_end), "err\n");
    EXPECT_TRUE(exited_successfully(wait(*pid).value_or(-1)));
}

TEST(Pipe, EndsAreNotInheritedWithoutARedirection) {
    auto pipe = make_pipe();
    ASSERT_TRUE(pipe.has_value());
    for (const UniqueFd* end : {&pipe->read_end, &pipe->write_end})
        EXPECT_TRUE(::fcntl(end->get(), F_GETFD) & FD_CLOEXEC);
    // The child tries to write to the write end's number; it was closed on exec.
    const Finished result = run(shell("echo leak >&" + std::to_string(pipe->write_end.get()) +
                                      " 2>/dev/null && echo open"));
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(exited_successfully(result.status));
}

// Descriptors opened without close-on-exec, as libraries and frameworks open some, stay in the
// launcher: the child gets its standard streams and nothing else.
TEST(Spawn, TheChildInheritsOnlyItsStandardStreams) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const UniqueFd socket_end(pair[0]);
    const UniqueFd other_socket_end(pair[1]);
    const UniqueFd file(::open("/dev/null", O_RDONLY));
    const UniqueFd copy(::dup(STDOUT_FILENO));
    for (const UniqueFd* fd : {&socket_end, &other_socket_end, &file, &copy}) {
        ASSERT_GE(fd->get(), 3);
        ASSERT_FALSE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
        const std::string number = std::to_string(fd->get());
        // The redirection fails in the child when the number is not open there.
        const Finished result = run(
            shell("{ true <&" + number + "; } 2>/dev/null && echo open " + number + "; echo done"));
        EXPECT_EQ(result.output, "done\n") << "descriptor " << number;
    }
}

TEST(Wait, GivesTheExitStatusOrTheSignal) {
    const Finished exited = run(shell("exit 3"));
    ASSERT_TRUE(WIFEXITED(exited.status));
    EXPECT_EQ(WEXITSTATUS(exited.status), 3);
    EXPECT_FALSE(exited_successfully(exited.status));

    const Finished killed = run(shell("kill -TERM $$"));
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_EQ(WTERMSIG(killed.status), SIGTERM);
    EXPECT_FALSE(exited_successfully(killed.status));

    auto unknown = wait(::getpid());
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), std::errc::no_child_process);
}

TEST(TryWait, NothingWhileTheChildRunsThenItsStatus) {
    // The child waits for its input to close, so it ends exactly when the test says.
    auto input = make_pipe();
    ASSERT_TRUE(input.has_value());
    Command command = shell("cat >/dev/null; exit 4");
    command.input = Stream::descriptor(input->read_end.get());
    auto pid = spawn(command);
    ASSERT_TRUE(pid.has_value());
    auto running = try_wait(*pid);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());

    input->write_end.reset();
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!status && std::chrono::steady_clock::now() < deadline) {
        auto polled = try_wait(*pid);
        ASSERT_TRUE(polled.has_value());
        status = *polled;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 4);
}

TEST(ReapInBackground, LeavesNoZombie) {
    auto pid = spawn(shell("exit 0"));
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(reap_in_background(*pid).has_value());
    // Reaped, the process is gone: a zombie would still answer kill(pid, 0).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::kill(*pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(::kill(*pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace lumbrin::sys
