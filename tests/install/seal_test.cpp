/*
 * Builds small directory trees and checks how app bundles are found in them, how each bundle's
 * seal is verified and how the two add up to a healthy install. The fixture puts a scripted
 * checker in one temporary directory and an unsealed bundle in another. Tests then seal, alter or
 * add bundles before passing the build directory and a checker path to the verification. The
 * checker logs its arguments beside itself, so a test can also see how it was run.
 */
#include "install/seal.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

// Sorting makes the comparison independent of directory listing order. The relative path is
// computed lexically, so a symlink keeps its own name instead of turning into its target.
std::vector<std::string> relative_sorted(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Top.app/Inner.app is within two levels yet is not expected, because the search does not descend
// into a bundle it has found. Sub.app.bak is no bundle, so Nested.app inside it counts. The suffix
// match is case-sensitive, and a bare ".app" has no name before the suffix.
TEST(FindAppBundles, LooksTwoLevelsDownForDirectoriesNamedApp) {
    TempDir dir;
    for (const char* d : {"Top.app/Contents/MacOS", "Top.app/Inner.app", "group/Second.app",
                          "group/Upper.App", "group/plain", "a/b/TooDeep.app", ".app",
                          "elsewhere/Linked.app", "Sub.app.bak/Nested.app"})
        fs::create_directories(dir / d);
    write_file(dir / "File.app", "not a directory");
    write_file(dir / "group/File.app", "not a directory");
    // A link to a directory counts as a bundle, so this one is listed under both its link and its
    // real path.
    fs::create_directory_symlink(dir / "elsewhere/Linked.app", dir / "Link.app");
    fs::create_symlink(dir / "nowhere", dir / "Dangling.app");

    EXPECT_EQ(relative_sorted(find_app_bundles(dir.path()), dir.path()),
              (std::vector<std::string>{"Link.app", "Sub.app.bak/Nested.app", "Top.app",
                                        "elsewhere/Linked.app", "group/Second.app"}));
    EXPECT_TRUE(find_app_bundles(dir / "missing").empty());
    EXPECT_TRUE(find_app_bundles(dir / "File.app").empty());
}

class SealTest : public ::testing::Test {
  protected:
    void SetUp() override {
        checker = write_seal_checker(tools.path());
        write_file(build / "Lumbrin.app/Contents/MacOS/Lumbrin", "#!/bin/sh\n");
        write_file(build / "Lumbrin.app/Contents/Info.plist", "<plist/>");
    }

    TempDir tools;
    TempDir root;
    // Initialised from root, so it must stay declared after it.
    fs::path build = root / "versions/1.0";
    fs::path checker;
};

TEST_F(SealTest, PassesSignedAndUnsignedBundlesAndRunsTheCheckerWithItsArguments) {
    write_file(build / "tools/Helper.app/Contents/MacOS/Helper", "x");
    seal_bundle(build / "Lumbrin.app");
    EXPECT_THAT(verify_bundle_seal(build, checker), IsOk());

    // One run per bundle, each with exactly these four arguments.
    auto log = read_file(fs::path(checker.string() + ".log"));
    // Searching for each block of arguments leaves the order of the bundles open.
    for (const auto& bundle : {build / "Lumbrin.app", build / "tools/Helper.app"})
        EXPECT_NE(log.find("--verify\n--deep\n--strict\n" + bundle.string() + "\n"),
                  std::string::npos)
            << log;
    // Two bundles with four arguments each give 8 lines; the log was read before the health check
    // below could add more.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log;
    EXPECT_TRUE(is_install_healthy(build, checker));
}

TEST_F(SealTest, AModifiedFileInASignedBundleBreaksTheSeal) {
    seal_bundle(build / "Lumbrin.app");
    // Must follow the sealing, or the seal would cover the changed content.
    write_file(build / "Lumbrin.app/Contents/Info.plist", "<plist>changed</plist>");

    auto result = verify_bundle_seal(build, checker);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), disk::InstallError::Kind::SealInvalid);
    auto bundle = (build / "Lumbrin.app").string();
    // The path appears twice: once from the message itself and once from the checker's output.
    EXPECT_EQ(result.error().text(),
              "installed app bundle failed code-signature validation (" + bundle + "): " + bundle +
                  ": a sealed resource is missing or invalid \xe2\x80\x94 the download unpacked "
                  "incompletely or was tampered with; try Update again");
    EXPECT_FALSE(is_install_healthy(build, checker));
}

TEST_F(SealTest, CheckerOutputIsDecodedLossilyAndTrimmed) {
    auto noisy = tools / "noisy-codesign";
    // The shell's printf decodes the octal escapes: \342\200\203 is an em space, which is trimmed
    // like the ASCII whitespace, and \377 is never valid UTF-8, so it becomes U+FFFD.
    write_file(noisy, "#!/bin/sh\nprintf ' \\t\\342\\200\\203bad \\377 seal\\n\\n' >&2\nexit 3\n",
               fs::perms::owner_all);
    auto result = verify_bundle_seal(build, noisy);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text().ends_with(
        "): bad \xef\xbf\xbd seal \xe2\x80\x94 the download unpacked incompletely or was "
        "tampered with; try Update again"))
        << result.error().text();
}

TEST_F(SealTest, ACheckerThatCannotStartPassesEveryBundle) {
    auto not_executable = tools / "codesign-no-exec";
    // The script would fail every bundle if it ran, so a pass shows that it never started.
    write_file(not_executable, "#!/bin/sh\nexit 1\n", fs::perms::owner_read);
    for (const auto& unusable : {tools / "absent", not_executable}) {
        EXPECT_THAT(verify_bundle_seal(build, unusable), IsOk()) << unusable;
        EXPECT_TRUE(is_install_healthy(build, unusable)) << unusable;
    }
    // The default checker does not exist on this system.
    if (!fs::exists(default_seal_checker)) {
        EXPECT_TRUE(is_install_healthy(build));
    }
}

TEST_F(SealTest, HealthOfBuildDirectoriesWithoutBundles) {
    TempDir empty;
    EXPECT_TRUE(is_install_healthy(empty.path(), checker)) << "nothing to check";
    // The bundle search returns nothing for a missing directory as well as an empty one, so health
    // has to tell the two apart.
    EXPECT_FALSE(is_install_healthy(empty / "deleted", checker))
        << "a recorded build directory that is gone must offer the update again";
    EXPECT_FALSE(is_install_healthy(empty / "deleted/deeper", checker));
}

TEST_F(SealTest, ABuildDirectoryThatCannotBeListedStaysHealthy) {
    TempDir empty;
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists every directory";
    auto locked = empty / "locked";
    fs::create_directory(locked);
    // The parent stays accessible, so the directory is still seen to exist although its entries
    // cannot be read.
    fs::permissions(locked, fs::perms::none);
    EXPECT_TRUE(is_install_healthy(locked, checker)) << "cannot be listed: nothing to check";
}

} // namespace
} // namespace lumbrin::install
