// The Mac's rollback steps on real bundles: the running bundle is moved aside into the rollback
// folder and the new one takes its place; a restore swaps them back in one renamex_np
// (RENAME_SWAP) step, so that a whole bundle is in place at every moment.
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "updater/platform.hpp"
#include "updater/rollback.hpp"
#include "updater/staging.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;

class RollbackSwapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "Applications");
        fs::create_directories(folder);
        make_bundle(target, "0.3.1");
        artifact = staging_path(target, "download");
        fs::rename(make_bundle_archive(dir, "0.3.2"), artifact);
    }
    static std::string version_of(const fs::path& bundle) {
        return run_launcher(bundle / "Contents/MacOS/lumbrin-launcher");
    }

    TempDir dir;
    fs::path folder = dir / "managed/launcher-rollback";
    fs::path target = dir / "Applications/Lumbrin Launcher.app";
    fs::path artifact;
};

TEST_F(RollbackSwapTest, TheKeptBundleGoesBackInOneSwap) {
    auto record = platform::install_kept(artifact, target, folder, "0.3.1", "0.3.2");
    ASSERT_THAT(record, IsOk());
    EXPECT_EQ(record->kept, rollback::kept_path(folder, "0.3.1", target));
    EXPECT_EQ(version_of(target), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(version_of(record->kept), "lumbrin-launcher 0.3.1\n");
    // The artifact is consumed and no staging folder is left beside the bundle.
    EXPECT_EQ(list_names(dir / "Applications"), std::vector<std::string>{"Lumbrin Launcher.app"});

    ASSERT_THAT(platform::restore(*record), IsOk());
    EXPECT_EQ(version_of(target), "lumbrin-launcher 0.3.1\n");
    EXPECT_EQ(read_file(target / "Contents/Info.plist"), "<plist>0.3.1</plist>\n");
    EXPECT_EQ(fs::read_symlink(target / "Contents/Frameworks/Kit.framework/Versions/Current"), "A");
    // The failed bundle, swapped into the kept place, is gone with it.
    EXPECT_FALSE(fs::exists(record->kept));
    EXPECT_EQ(list_names(dir / "Applications"), std::vector<std::string>{"Lumbrin Launcher.app"});
}

TEST_F(RollbackSwapTest, ARestoreWithoutTheKeptBundleLeavesTheNewOneInPlace) {
    auto record = platform::install_kept(artifact, target, folder, "0.3.1", "0.3.2");
    ASSERT_THAT(record, IsOk());
    fs::remove_all(record->kept);

    auto restored = platform::restore(*record);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind(), UpdaterError::Kind::Install);
    EXPECT_TRUE(restored.error().text().starts_with(
        "could not install the launcher update: cannot put the previous launcher back: "));
    EXPECT_EQ(version_of(target), "lumbrin-launcher 0.3.2\n");
}

} // namespace
} // namespace lumbrin::updater
