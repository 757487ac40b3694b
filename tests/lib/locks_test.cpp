/*
 * Checks who may hold the launcher's two locks and when. The fixture points the data folder into a
 * temporary directory, and the tests then compete for OpLock from threads of this process and
 * through separately opened descriptors that stand for another launcher. They cover waiting, the
 * single notice, cancelling, what may stand in the lock file's place and failure to lock at all.
 * The last test shows that SignInLock refuses a second holder and does not wait for it.
 */
#include "lib/locks.hpp"

#include "install/layout.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/managed_dir.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Locks : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs after the members are built, so the variable already points into temp when the
        // directory is worked out.
        auto made = managed_dir();
        ASSERT_TRUE(made.has_value()) << made.error();
        dir = *made;
    }
    fs::path lock_path() const { return install::Layout(dir).operation_lock(); }

    // The lock as another launcher holds it: its own open file, locked.
    sys::UniqueFd hold_as_another_launcher() {
        // flock belongs to the open file description, so a second open conflicts with OpLock even
        // inside one process. LOCK_NB makes a lock that is already taken fail the check and not
        // hang the test.
        sys::UniqueFd fd(::open(lock_path().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
        return fd;
    }

    // The order of these members matters: data takes its value from temp, and on the way out the
    // variable is restored before the directory is removed.
    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    fs::path dir;
    test::EventLines events;
};

TEST_F(Locks, SecondHolderInTheProcessWaitsUntilTheFirstReleases) {
    std::atomic<bool> second_has_it = false;
    // Declared outside the block so that it can be joined after first is released; a join inside
    // would wait for a thread that is itself waiting for first.
    std::thread second;
    {
        auto first = OpLock::wait(events);
        ASSERT_TRUE(first.has_value()) << first.error().text();
        EXPECT_EQ(first->managed_dir(), dir);
        second = std::thread([&] {
            auto guard = OpLock::wait(events);
            second_has_it = guard.has_value();
        });
        // A thread that starts late can only let the next check pass, so a slow machine causes no
        // false failure.
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(second_has_it);
    }
    second.join();
    EXPECT_TRUE(second_has_it);
    // A caller of this process is not another launcher.
    EXPECT_TRUE(events.lines().empty());
}

TEST_F(Locks, AnotherLaunchersHolderIsWaitedForAndSaidOnce) {
    auto other = hold_as_another_launcher();
    auto waiting = std::async(std::launch::async, [&] { return OpLock::wait(events).has_value(); });
    // A timeout here means that the call is still waiting, as it must while other holds the file.
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
    EXPECT_EQ(events.lines(), std::vector<std::string>{"op-lock-waiting {}"});
    // While it waits, the lock file is the other launcher's as much as before.
    sys::UniqueFd probe(::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);
    // Closing the only descriptor of that open file releases its flock, which lets the waiting
    // call go on.
    other.reset();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    // Counted again once the lock is taken, so neither the rest of the wait nor its end may add a
    // line.
    EXPECT_EQ(events.lines().size(), 1u);
}

TEST_F(Locks, TheLockHeldHereKeepsAnotherLauncherOutUntilReleased) {
    {
        auto held = OpLock::wait(events);
        ASSERT_TRUE(held.has_value()) << held.error().text();
        sys::UniqueFd other(::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(other.valid());
        EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
    // Opened without O_CREAT, so this succeeds only if the file is still there after the release.
    sys::UniqueFd other(::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    // Released, never removed: a launcher waiting on it must find the same file.
    EXPECT_TRUE(fs::is_regular_file(lock_path()));
}

TEST_F(Locks, AStopEndsTheWaitForAnotherLauncherAsCancelled) {
    auto other = hold_as_another_launcher();
    // Declared before the future, whose destructor waits for the thread that uses this source.
    sys::StopSource stop;
    auto waiting =
        std::async(std::launch::async, [&] { return OpLock::wait(events, stop.token()); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto answer = waiting.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), CommandError::cancelled());
    // This process's lock went with the wait.
    auto again = std::async(std::launch::async, [&] { return OpLock::wait(events, stop.token()); });
    // The token is already stopped and other still holds the file, so only the prompt end of the
    // call is checked, not its answer.
    EXPECT_EQ(again.wait_for(5s), std::future_status::ready);
}

// Whatever stands where the lock file belongs, the lock is taken on a regular file of its own
// there, nothing outside the managed directory is touched, and nothing blocks.
TEST_F(Locks, OnlyARegularFileInTheLockFilesPlaceIsUsed) {
    const fs::path outside = temp.path() / "player-file";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
    } cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a link to a player's file",
         [&](const fs::path& place) {
             // The text shows at the end whether opening the lock through the link truncated or
             // changed the target.
             test::write_file(outside, "mine");
             fs::create_symlink(outside, place);
         }},
        {"a link to nowhere",
         [&](const fs::path& place) { fs::create_symlink(temp.path() / "nowhere", place); }},
        {"a pipe", [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
        {"a socket",
         [](const fs::path& place) {
             sys::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Strictly less leaves room for the closing zero that the zeroed address supplies:
             // with the 108 bytes of Linux, a path of 107 characters is the longest that fits.
             ASSERT_LT(place.native().size(), sizeof address.sun_path);
             place.native().copy(address.sun_path, place.native().size());
             // bind creates the socket's file, which stays in place after the descriptor closes at
             // the end of this function.
             ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                       0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; remove takes a link itself and not its target, and a
        // missing file is no error.
        fs::remove(lock_path());
        c.put(lock_path());
        {
            auto held = OpLock::wait(events);
            ASSERT_TRUE(held.has_value()) << held.error().text();
        }
        struct stat st {};
        // lstat does not follow links, so a link left in place would fail the next check even if
        // it led to a regular file.
        ASSERT_EQ(::lstat(lock_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(test::read_file(outside), "mine");
    // Opening the dangling link with O_CREAT would have created this target.
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
    EXPECT_TRUE(events.lines().empty());
}

TEST_F(Locks, AnExistingLockFileIsKeptAsItIs) {
    test::write_file(lock_path(), "left by another launcher");
    struct stat before {};
    ASSERT_EQ(::stat(lock_path().c_str(), &before), 0);
    {
        auto held = OpLock::wait(events);
        ASSERT_TRUE(held.has_value()) << held.error().text();
    }
    struct stat after {};
    ASSERT_EQ(::stat(lock_path().c_str(), &after), 0);
    // The same inode means the file was not replaced. Two launchers that locked different inodes
    // under one path would not keep each other out.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(test::read_file(lock_path()), "left by another launcher");
}

// No command runs unlocked: when the lock cannot be had, the command fails with a line.
TEST_F(Locks, NoLockFileNoLock) {
    fs::create_directory(lock_path());
    auto folder = OpLock::wait(events);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text(),
              "the lock file " + lock_path().string() +
                  " cannot be taken: " + std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_TRUE(fs::is_directory(lock_path()));

    test::write_file(temp.path() / "a-file", "");
    // Covers the fixture's value until the test ends. A folder cannot be made below a plain file,
    // and wait meets this because it looks up the data folder at the call, not from dir.
    test::ScopedEnv under_a_file{"LUMBRIN_TEST_DATA_HOME", (temp.path() / "a-file").string()};
    auto no_folder = OpLock::wait(events);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_TRUE(no_folder.error().text().starts_with("the launcher's data folder cannot be made: "))
        << no_folder.error().text();
}

TEST(SignInLock, SecondTryFailsAtOnceAndTheLockIsFreeAfterwards) {
    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    test::EventLines events;
    {
        auto first = SignInLock::try_take();
        ASSERT_TRUE(first.has_value());
        // Starts as true so that only a refused try can turn it false; the join makes the result
        // ready to read.
        bool second_got_it = true;
        std::thread([&] { second_got_it = SignInLock::try_take().has_value(); }).join();
        EXPECT_FALSE(second_got_it);
        // The two locks are independent.
        auto op = OpLock::wait(events);
        EXPECT_TRUE(op.has_value());
    }
    // The first guard ended with the block, so this try succeeds, and its own guard goes at the
    // end of the statement.
    EXPECT_TRUE(SignInLock::try_take().has_value());
}

} // namespace
} // namespace lumbrin::lib
