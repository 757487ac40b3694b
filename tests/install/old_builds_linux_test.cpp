// Linux names a running program whose file was deleted by the path it had, marked as deleted:
// the folder it ran from is still in use. A game started from a script runs the shell, which
// is no file of the build: its working directory tells.
#include "install/old_builds.hpp"

#include <gtest/gtest.h>

#include "install/old_builds_fixture.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::install {
namespace {

using namespace test_builds;
using test::IsOk;

TEST(OldBuilds, AGameWhoseExecutableWasDeletedStillKeepsItsFolder) {
    test::TempDir dir;
    auto build = add_build(dir.path(), "1.0.0");
    add_build(dir.path(), "2.0.0");
    record_installed(dir.path(), "2.0.0");
    auto executable = copy_game_executable(build);
    Running game(executable);
    fs::remove(executable);

    auto removal = remove_old_builds(dir.path());
    ASSERT_THAT(removal, IsOk());
    EXPECT_THAT(removal->removed, ::testing::IsEmpty());
    ASSERT_EQ(removal->kept.size(), 1u);
    EXPECT_EQ(removal->kept[0].reason, "the game is running from it");
    EXPECT_TRUE(fs::exists(build / "Lumbrin.app/Contents/Info.plist"));
}

TEST(OldBuilds, AGameScriptWorkingInItsBuildKeepsItUntilItEnds) {
    test::TempDir dir;
    auto build = add_build(dir.path(), "1.0.0");
    add_build(dir.path(), "2.0.0");
    record_installed(dir.path(), "2.0.0");
    // The launcher starts the game in its executable's folder.
    auto executable = build / "Lumbrin.app/Contents/MacOS/Lumbrin";
    test::write_file(executable, "#!/bin/sh\nexec sleep \"$1\"\n", fs::perms(0755));
    Running game(executable, executable.parent_path());

    auto refused = remove_old_builds(dir.path());
    ASSERT_THAT(refused, IsOk());
    EXPECT_THAT(refused->removed, ::testing::IsEmpty());
    ASSERT_EQ(refused->kept.size(), 1u);
    EXPECT_EQ(refused->kept[0].version, "1.0.0");
    EXPECT_EQ(refused->kept[0].reason, "the game is running from it");
    EXPECT_TRUE(fs::exists(executable));

    game.stop();
    auto removed = remove_old_builds(dir.path());
    ASSERT_THAT(removed, IsOk());
    ASSERT_EQ(removed->removed.size(), 1u);
    EXPECT_EQ(removed->removed[0].version, "1.0.0");
    EXPECT_THAT(removed->kept, ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(build));
}

} // namespace
} // namespace lumbrin::install
