/*
 * Checks `start_after_exit`, which leaves a waiter process behind that runs a command once the
 * writing end held by this process is closed. The tests close that end by hand to stand in for the
 * launcher's exit, then reap the waiter for its status. They cover the waiting itself, the
 * command's words, and other child processes that are still running.
 */
#include "updater/relaunch.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;

// Reports only that the file exists. A shell creates the target of `>` before echo writes to it,
// so a caller that wants the contents must reap the command first.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for an end by signal and cannot be confused with an exit status, which is 0 to
    // 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StartAfterExit, TheCommandWaitsUntilThisProcessLetsGo) {
    TempDir dir;
    const fs::path marker = dir / "started";
    auto waiting = start_after_exit({"/bin/sh", "-c", "echo started > \"$1\"", "sh", marker});
    ASSERT_THAT(waiting, IsOk());
    // Time for a waiter that does not wait to have run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker));
    // The process ending closes its end; closing it by hand is the same for the waiter.
    ::close(waiting->write_end);
    EXPECT_TRUE(wait_for_file(marker, std::chrono::seconds(20)));
    EXPECT_EQ(reap(waiting->waiter), 0);
    EXPECT_EQ(read_file(marker), "started\n");
}

TEST(StartAfterExit, TheCommandsWordsArriveAsGiven) {
    TempDir dir;
    const fs::path out = dir / "words";
    const std::vector<std::string> words{"a b", "$(touch injected)", "'q'\"",
                                         "",    "-psn_0_1",          "; exit 3"};
    // `sh` becomes $0 and the output path $1, which `shift` drops. printf repeats its format for
    // each remaining word, so the brackets show the borders: "a b" split in two would print [a]
    // and [b].
    std::vector<std::string> command{
        "/bin/sh", "-c", "out=$1; shift; printf '[%s]\\n' \"$@\" > \"$out\"", "sh", out.string()};
    command.insert(command.end(), words.begin(), words.end());
    auto waiting = start_after_exit(command);
    ASSERT_THAT(waiting, IsOk());
    ::close(waiting->write_end);
    EXPECT_EQ(reap(waiting->waiter), 0);
    EXPECT_EQ(read_file(out), "[a b]\n[$(touch injected)]\n['q'\"]\n[]\n[-psn_0_1]\n[; exit 3]\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST(StartAfterExit, OtherChildrenDoNotHoldTheWaiterBack) {
    TempDir dir;
    const fs::path marker = dir / "started";
    auto waiting = start_after_exit({"/bin/sh", "-c", "echo started > \"$1\"", "sh", marker});
    ASSERT_THAT(waiting, IsOk());
    // A child started afterwards (a game, the browser opener) outlives the launcher; it must not
    // inherit the writing end.
    auto other = run({"/bin/sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"});
    ASSERT_EQ(other.status, 0);
    const pid_t sleeper = std::stoi(other.output);
    ::close(waiting->write_end);
    // The sleeper lives for 30 seconds and the limit is 20, so an inherited writing end makes this
    // fail instead of pass late.
    EXPECT_TRUE(wait_for_file(marker, std::chrono::seconds(20)));
    EXPECT_EQ(reap(waiting->waiter), 0);
    ::kill(sleeper, SIGTERM);
}

TEST(StartAfterExit, NothingToStartIsAnError) {
    EXPECT_FALSE(start_after_exit({}));
}

} // namespace
} // namespace lumbrin::updater
