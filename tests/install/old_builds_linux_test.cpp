// Linux names a running program whose file was deleted by the path it had, marked as deleted:
// the folder it ran from is still in use.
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

} // namespace
} // namespace lumbrin::install
