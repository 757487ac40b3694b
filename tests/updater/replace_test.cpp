/*
 * Checks how a staged update replaces the installed launcher, both as a single executable and as a
 * whole macOS bundle. The update is placed beside its target and installed, then the tests run
 * whatever stands at the target to see which version it is. `fail_at` makes a chosen step fail,
 * after which the old version must still run. Folder listings show that neither success nor
 * failure leaves staged files behind.
 */
#include "updater/replace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "updater/staging.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;
using Kind = UpdaterError::Kind;

// Returns a hook that reports an error at one step and lets the others go ahead. The step is
// captured by value because the hook is used after this function has returned.
StepHook fail_at(Step failing) {
    return [failing](Step step) -> Result<void> {
        if (step == failing)
            return std::unexpected(UpdaterError(Kind::Install, "injected"));
        return {};
    };
}

TEST(InstallExecutable, ReplacesTheLauncherInOneStep) {
    TempDir dir;
    auto launcher = dir / "lumbrin-launcher";
    write_launcher(launcher, "0.3.1");
    auto staged = staging_path(launcher, "download");
    // The staged file has to share the launcher's folder, since a rename replaces a file in one
    // step only within one file system.
    EXPECT_EQ(staged.parent_path(), launcher.parent_path());
    write_file(staged, "#!/bin/sh\necho lumbrin-launcher 0.3.2\n");
    // Staged without execute permission, so the 0755 checked below must come from the install.
    fs::permissions(staged, fs::perms(0600));

    auto installed = install_executable(staged, launcher);
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(run_launcher(launcher), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(fs::status(launcher).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"lumbrin-launcher"});
}

TEST(InstallExecutable, FailureAtAnyStepKeepsTheOldLauncherRunnable) {
    for (Step step : {Step::Permissions, Step::Flush, Step::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        // A fresh folder for each step keeps the leftovers of one failure out of the next round's
        // listing.
        TempDir dir;
        auto launcher = dir / "lumbrin-launcher";
        write_launcher(launcher, "0.3.1");
        auto staged = staging_path(launcher, "download");
        write_file(staged, "#!/bin/sh\necho lumbrin-launcher 0.3.2\n");

        auto installed = install_executable(staged, launcher, fail_at(step));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text(), "could not install the launcher update: injected");
        EXPECT_EQ(run_launcher(launcher), "lumbrin-launcher 0.3.1\n");
        // The staged file is gone after a failure too, so another attempt has to stage it again.
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"lumbrin-launcher"});
    }
}

TEST(InstallExecutable, RealFailureKeepsTheOldLauncher) {
    TempDir dir;
    auto launcher = dir / "lumbrin-launcher";
    write_launcher(launcher, "0.3.1");
    // The staged file vanished: nothing can be installed, nothing is touched.
    auto installed = install_executable(dir / "missing", launcher);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), Kind::Install);
    EXPECT_EQ(run_launcher(launcher), "lumbrin-launcher 0.3.1\n");
}

class BundleSwapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "Applications");
        target = dir / "Applications/Lumbrin Launcher.app";
        make_bundle(target, "0.3.1");
    }
    // Runs the launcher inside the installed bundle, so a matching version also proves that the
    // bundle is in place and can be started.
    std::string bundle_version() const {
        return run_launcher(target / "Contents/MacOS/lumbrin-launcher");
    }

    TempDir dir;
    fs::path target;
};

TEST_F(BundleSwapTest, InstallSwapsTheWholeBundle) {
    auto archive = make_bundle_archive(dir, "0.3.2");
    auto staged = staging_path(target, "download");
    fs::rename(archive, staged);

    auto installed = install_bundle(staged, target);
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(bundle_version(), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(read_file(target / "Contents/Info.plist"), "<plist>0.3.2</plist>\n");
    // Frameworks reach their current version through this link. It must still be a link after
    // unpacking, not a copy of the folder it points to.
    EXPECT_EQ(fs::read_symlink(target / "Contents/Frameworks/Kit.framework/Versions/Current"), "A");
    // Neither the archive, the staging folder nor the old bundle is left behind.
    EXPECT_EQ(list_names(dir / "Applications"), std::vector<std::string>{"Lumbrin Launcher.app"});
}

TEST_F(BundleSwapTest, FailureAtAnyStepPutsTheOldBundleBack) {
    // A plain rename cannot replace a folder that has contents, so the old bundle must move away
    // before the new one moves in. A failure at MoveIn falls between the two moves, when the old
    // bundle has to be brought back. The rounds share one target, so each starts from what the
    // previous one restored.
    for (Step step : {Step::Flush, Step::MoveAside, Step::MoveIn}) {
        SCOPED_TRACE(static_cast<int>(step));
        auto staged = staging_path(target, "download");
        // The archive is made anew each round because a failed install removes the staged one.
        fs::rename(make_bundle_archive(dir, "0.3.2"), staged);

        auto installed = install_bundle(staged, target, fail_at(step));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind(), Kind::Install);
        EXPECT_EQ(bundle_version(), "lumbrin-launcher 0.3.1\n");
        EXPECT_EQ(list_names(dir / "Applications"),
                  std::vector<std::string>{"Lumbrin Launcher.app"});
    }
}

// The macOS install with a way back: the old bundle is moved, whole, to where it is kept.
TEST_F(BundleSwapTest, KeepingMovesTheOldBundleAndPutsItBackOnFailure) {
    // None of these parent folders exist yet, so the swap has to create them itself.
    const auto kept = dir / "managed/launcher-rollback/kept-0.3.1/Lumbrin Launcher.app";
    for (Step step : {Step::Flush, Step::MoveAside, Step::MoveIn}) {
        SCOPED_TRACE(static_cast<int>(step));
        // Clears whatever the previous round left of the new bundle, so that each round starts
        // with a complete one.
        fs::remove_all(dir / "new");
        make_bundle(dir / "new/Lumbrin Launcher.app", "0.3.2");
        auto swapped =
            keep_and_swap_bundle(dir / "new/Lumbrin Launcher.app", target, kept, fail_at(step));
        ASSERT_FALSE(swapped);
        EXPECT_EQ(bundle_version(), "lumbrin-launcher 0.3.1\n");
        // A kept copy must not remain after a failure, since the old bundle is back at its target.
        EXPECT_FALSE(fs::exists(kept));
    }
    fs::remove_all(dir / "new");
    make_bundle(dir / "new/Lumbrin Launcher.app", "0.3.2");
    // Uses the same target and kept path as the failed rounds, so it also shows that those left
    // nothing in the way.
    ASSERT_THAT(keep_and_swap_bundle(dir / "new/Lumbrin Launcher.app", target, kept), IsOk());
    EXPECT_EQ(bundle_version(), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(run_launcher(kept / "Contents/MacOS/lumbrin-launcher"), "lumbrin-launcher 0.3.1\n");
    EXPECT_EQ(fs::read_symlink(kept / "Contents/Frameworks/Kit.framework/Versions/Current"), "A");
    EXPECT_EQ(list_names(dir / "Applications"), std::vector<std::string>{"Lumbrin Launcher.app"});
}

TEST_F(BundleSwapTest, MissingBundleIsAnInstallFailure) {
    // Only the bundle is removed. The Applications folder stays, so the archive can still be
    // staged there.
    fs::remove_all(target);
    auto staged = staging_path(target, "download");
    fs::rename(make_bundle_archive(dir, "0.3.2"), staged);
    auto installed = install_bundle(staged, target);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), Kind::Install);
    // An install replaces an existing bundle and does not create one. The empty listing shows that
    // the new bundle was not put in place and that the staged archive was removed.
    EXPECT_TRUE(list_names(dir / "Applications").empty());
}

} // namespace
} // namespace lumbrin::updater
