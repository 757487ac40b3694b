// Two launchers at once, as a player has them with the window open and the command line in a
// terminal: the operation lock holds across processes, the one that waits says why, and a
// build being installed by one is never taken for an old build by the other.
#include "install/layout.hpp"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"
#include "install/store.hpp"
#include "lib/locks.hpp"
#include "support/events.hpp"
#include "support/matchers.hpp"

namespace lumbrin::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view waiting_line = "another launcher is updating the game — waiting\n";

std::size_t archive_requests(World& world) {
    std::size_t count = 0;
    for (const auto& request : world.gate().requests())
        count += request.path.starts_with("/files/") ? 1 : 0;
    return count;
}

void install_first_build(World& world) {
    world.gate().add_player({"200000000000000007", "Two Launchers", "0007", true, {}});
    save_session(world.gate().create_session("200000000000000007"));
    auto installed = world.run({"update"});
    ASSERT_EQ(installed.status, 0) << installed.err;
}

// This test's process as the other launcher: the operation lock taken by the real lock code
// in the world's managed directory, held until the guard goes.
std::optional<lib::OpLock::Guard> hold_the_lock(const World& world) {
    world.apply_env_to_this_process();
    test::NoEvents events;
    auto taken = lib::OpLock::wait(events);
    if (!taken) {
        ADD_FAILURE() << taken.error().text();
        return std::nullopt;
    }
    EXPECT_EQ(taken->managed_dir(), world.managed());
    return std::move(*taken);
}

// The other launcher holds the lock while "versions/1.1.0" is unpacked and "current.json"
// still names 1.0.0.
TEST(OtherLauncher, RemovalWaitsForTheInstallingLauncherAndKeepsItsBuild) {
    World world;
    install_first_build(world);
    auto held = hold_the_lock(world);
    ASSERT_TRUE(held);
    fs::copy(world.managed() / "versions/1.0.0", world.managed() / "versions/1.1.0",
             fs::copy_options::recursive);

    auto removal = world.start({"remove-old-builds"});
    ASSERT_TRUE(removal->wait_for_stderr(waiting_line)) << removal->err();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions/1.1.0/Lumbrin.app"));
    EXPECT_EQ(removal->out(), "");

    // The installation ends as the installer's does: the record names the new build.
    ASSERT_THAT(install::Layout(world.managed())
                    .write_record({"1.1.0", world.managed() / "versions" / "1.1.0"}),
                test::IsOk());
    held.reset();
    EXPECT_EQ(removal->wait(), 0) << removal->err();
    EXPECT_EQ(removal->err(), waiting_line);
    EXPECT_THAT(removal->out(), ::testing::StartsWith("Removed 1.0.0 ("));
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions/1.1.0/Lumbrin.app"));
    EXPECT_FALSE(fs::exists(world.managed() / "versions/1.0.0"));

    // With the lock free nothing waits, and nothing says so.
    auto again = world.run({"remove-old-builds"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

// Ctrl-C stops a command waiting for another launcher as it stops one waiting in its own.
TEST(OtherLauncher, AnUpdateWaitingForAnotherLauncherStopsOnCtrlC) {
    World world;
    install_first_build(world);
    auto held = hold_the_lock(world);
    ASSERT_TRUE(held);

    auto update = world.start({"update"});
    ASSERT_TRUE(update->wait_for_stderr(waiting_line)) << update->err();
    update->interrupt();
    // It stops while the lock is still held here.
    EXPECT_EQ(update->wait(), 1);
    EXPECT_EQ(update->err(), std::string(waiting_line) + "update cancelled\n");
}

// Two launchers: one updates over a slow line while the other is asked to remove old builds.
TEST(OtherLauncher, RemovalInASecondLauncherWaitsForTheUpdateOfTheFirst) {
    World world;
    install_first_build(world);
    auto zip = world.scratch() / "Lumbrin-1.1.0.zip";
    ASSERT_THAT(devgate::write_sample_build(zip), test::IsOk());
    auto build = world.gate().add_build("1.1.0", zip);
    ASSERT_THAT(build, test::IsOk());
    // Without the kept archive the update downloads all of the new one, at about 2 s.
    fs::remove_all(world.managed() / "archives");
    world.gate().set_file_serving({.send_rate = std::max<std::uint64_t>(build->size / 2, 1)});

    auto before = archive_requests(world);
    auto update = world.start({"update"});
    for (int i = 0; i < 300 && archive_requests(world) == before; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(archive_requests(world), before) << update->err();

    auto removal = world.start({"remove-old-builds"});
    ASSERT_TRUE(removal->wait_for_stderr(waiting_line)) << removal->err();
    EXPECT_EQ(update->wait(), 0) << update->err();
    EXPECT_THAT(update->err(), Not(HasSubstr("waiting")));
    EXPECT_EQ(removal->wait(), 0) << removal->err();
    EXPECT_THAT(removal->out(), ::testing::StartsWith("Removed 1.0.0 ("));
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions/1.1.0/Lumbrin.app"));
    EXPECT_EQ(parse_json(world.invoke("get_status").out)["status"], "upToDate");
}

// play holds the lock until the game has started, not for the game's lifetime: the game keeps
// no descriptor of the launcher's, so a launcher started while it runs does not wait for it.
TEST(OtherLauncher, ARunningGameHoldsNoLock) {
    World world;
    install_first_build(world);
    const auto game = world.managed() / "versions/1.0.0/Lumbrin.app/Contents/MacOS/Lumbrin";
    const auto started = world.scratch() / "game-started";
    const auto done = world.scratch() / "game-may-end";
    write_file(game,
               "#!/bin/sh\n: >'" + started.string() + "'\nwhile [ ! -e '" + done.string() +
                   "' ]; do sleep 0.1; done\n",
               fs::perms(0755));
    auto played = world.run({"play"});
    ASSERT_EQ(played.status, 0) << played.err;
    for (int i = 0; i < 500 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(started));

    auto removal = world.run({"remove-old-builds"});
    EXPECT_EQ(removal.status, 0) << removal.err;
    EXPECT_EQ(removal.err, "");
    EXPECT_EQ(removal.out, "No old builds.\n");
    write_file(done, "");
}

} // namespace
} // namespace lumbrin::e2e
