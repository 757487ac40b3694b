/*
 * Checks which path the updater may replace and what it tells the player when it may not.
 * bundle_of gets an executable and the bundle the system reports, and must answer with the bundle
 * or a Location error; check_replaceable is tried on real folders before and after they are
 * locked; refused_folder turns a path and an errno into advice. The first two work mostly on files
 * in a temporary folder, the last on paths that need not exist.
 */
#include "updater/location.hpp"

#include <cerrno>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;
using Kind = UpdaterError::Kind;

// A bundle as the system lays it out: Name.app/Contents/{Info.plist,MacOS/executable}.
fs::path make_bundle(const fs::path& bundle) {
    // Lays down what bundle_of is tested on: the MacOS folder, a regular Info.plist and the
    // executable, whose path is returned. Several cases below start from this and spoil one piece.
    fs::create_directories(bundle / "Contents/MacOS");
    write_file(bundle / "Contents/Info.plist", "<plist/>");
    write_launcher(bundle / "Contents/MacOS/lumbrin-launcher", "0.3.1");
    return bundle / "Contents/MacOS/lumbrin-launcher";
}

TEST(BundleOf, OnlyTheRealBundleOfTheRunningExecutableIsATarget) {
    TempDir dir;
    const fs::path app = dir / "Applications/Lumbrin.app";
    const fs::path executable = make_bundle(app);
    // Looks like a bundle from the executable up, but is not one.
    const fs::path no_plist = make_bundle(dir / "NoPlist.app");
    fs::remove(dir / "NoPlist.app/Contents/Info.plist");
    const fs::path plist_folder = make_bundle(dir / "PlistFolder.app");
    // A folder takes the plist's place, so a check that the name merely exists would accept it.
    fs::remove(dir / "PlistFolder.app/Contents/Info.plist");
    fs::create_directory(dir / "PlistFolder.app/Contents/Info.plist");
    fs::create_directories(dir / "Linked");
    make_bundle(dir / "Linked/Real.app");
    // The bundle behind the link is complete and is the one the system reports, so the link in the
    // executable's path is what must cause the refusal.
    fs::create_directory_symlink(dir / "Linked/Real.app", dir / "Link.app");
    const fs::path through_link = dir / "Link.app/Contents/MacOS/lumbrin-launcher";
    fs::create_directories(dir / "a/b/c");
    write_launcher(dir / "a/b/c/lumbrin-launcher", "0.3.1");
    fs::create_directories(dir / "bin");
    write_launcher(dir / "bin/lumbrin-launcher", "0.3.1");
    // Complete except for its name: nothing stands before .app.
    fs::create_directories(dir / ".app/Contents/MacOS");
    write_file(dir / ".app/Contents/Info.plist", "<plist/>");
    write_launcher(dir / ".app/Contents/MacOS/lumbrin-launcher", "0.3.1");
    // Has its Info.plist, but the executable lies in Resources instead of MacOS.
    fs::create_directories(dir / "Other.app/Contents/Resources");
    write_file(dir / "Other.app/Contents/Info.plist", "<plist/>");
    write_launcher(dir / "Other.app/Contents/Resources/lumbrin-launcher", "0.3.1");

    // main_bundle plays the bundle the system says is running; bundle_of must find one from the
    // executable's path and have the two agree.
    struct Case {
        const char* name;
        fs::path executable;
        fs::path main_bundle;
        std::optional<fs::path> target; // nothing: refused
    };
    // Applications/./Lumbrin.app is spelled differently but is the same folder, so comparing path
    // text would refuse it. The paths at the root have fewer parents than a bundle needs and must
    // be refused even though climbing from them ends early.
    const std::vector<Case> cases{
        {"the bundle's executable", executable, app, app},
        {"the system names the bundle by another path", executable,
         dir / "Applications/./Lumbrin.app", app},
        {"a plain executable", dir / "bin/lumbrin-launcher", dir / "bin", std::nullopt},
        {"parents that are not a bundle", dir / "a/b/c/lumbrin-launcher", dir / "a", std::nullopt},
        {"not under Contents/MacOS", dir / "Other.app/Contents/Resources/lumbrin-launcher",
         dir / "Other.app", std::nullopt},
        {"a bundle without Info.plist", no_plist, dir / "NoPlist.app", std::nullopt},
        {"Info.plist that is a folder", plist_folder, dir / "PlistFolder.app", std::nullopt},
        {"a folder named only .app", dir / ".app/Contents/MacOS/lumbrin-launcher", dir / ".app",
         std::nullopt},
        {"a bundle reached through a link", through_link, dir / "Linked/Real.app", std::nullopt},
        {"another bundle is the one that runs", executable, dir / "Other.app", std::nullopt},
        {"the system names no bundle", executable, fs::path(), std::nullopt},
        {"a relative path", "Lumbrin.app/Contents/MacOS/lumbrin-launcher", "Lumbrin.app",
         std::nullopt},
        {"an executable at the root", "/lumbrin-launcher", "/", std::nullopt},
        {"an executable one folder down", "/MacOS/lumbrin-launcher", "/", std::nullopt},
        {"no executable", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = bundle_of(c.executable, c.main_bundle);
        if (c.target) {
            ASSERT_THAT(target, IsOk());
            EXPECT_EQ(*target, *c.target);
            continue;
        }
        // The message reads *target, which is evaluated only when the assertion fails and a value
        // is there.
        ASSERT_FALSE(target) << "named " << *target;
        EXPECT_EQ(target.error().kind(), Kind::Location);
    }
}

TEST(CheckReplaceable, AFolderThatCannotBeChangedIsRefusedWithWhatToDo) {
    TempDir dir;
    fs::create_directories(dir / "Applications");
    const fs::path app = dir / "Applications/Lumbrin.app";
    make_bundle(app);
    fs::create_directories(dir / "bin");
    const fs::path plain = dir / "bin/lumbrin-launcher";
    write_launcher(plain, "0.3.1");

    // Both pass while the folders are writable, so the refusals below come from the locks alone.
    EXPECT_TRUE(check_replaceable(app));
    EXPECT_TRUE(check_replaceable(plain));

    // Declared after dir, so they are destroyed first, while the folders they lock still exist.
    Unwritable locked_apps(dir / "Applications");
    Unwritable locked_bin(dir / "bin");
    if (!locked_apps.applied() || !locked_bin.applied())
        GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
    // A folder this account may not write to: moving the bundle elsewhere would not help.
    auto bundle = check_replaceable(app);
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().kind(), Kind::Location);
    // The system's reason stands in the parentheses and is left open here. The last matcher makes
    // sure that a permission problem does not bring the advice to move the bundle.
    EXPECT_THAT(
        bundle.error().text(),
        ::testing::AllOf(
            ::testing::HasSubstr("it cannot change " + (dir / "Applications").string() + " ("),
            ::testing::EndsWith("): it needs permission to write to that folder"),
            ::testing::Not(::testing::HasSubstr("Applications folder"))));
    auto executable = check_replaceable(plain);
    ASSERT_FALSE(executable);
    EXPECT_EQ(executable.error().kind(), Kind::Location);
    EXPECT_NE(executable.error().text().find((dir / "bin").string()), std::string::npos)
        << executable.error().text();
    // Nothing was touched on the way.
    EXPECT_EQ(list_names(dir / "Applications"), std::vector<std::string>{"Lumbrin.app"});
    EXPECT_EQ(run_launcher(plain), "lumbrin-launcher 0.3.1\n");
}

TEST(RefusedFolder, OnlyAReadOnlyCopySendsThePlayerToTheApplicationsFolder) {
    const std::string applications_advice =
        "move Lumbrin.app into the Applications folder and open it from there";
    // The path and the errno together choose the ending. A bundle on a read-only volume, or under
    // AppTranslocation even with EACCES, gets the Applications advice; EACCES and EPERM elsewhere
    // ask for permission; EROFS for a plain executable suggests another folder; ENOENT gives the
    // reason with no advice. The words in parentheses are the system's message for the errno.
    struct Case {
        const char* name;
        fs::path target;
        int error;
        std::string text; // after "the launcher cannot update itself where it is: "
    } cases[] = {
        {"a bundle on a disk image", "/Volumes/Lumbrin/Lumbrin.app", EROFS,
         "it runs from a folder it cannot change (Read-only file system); " + applications_advice},
        {"a translocated bundle",
         "/private/var/folders/x1/abc/T/AppTranslocation/0F1E2D3C-0000-4000-8000-000000000000/d/"
         "Lumbrin.app",
         EACCES,
         "it runs from a folder it cannot change (Permission denied); " + applications_advice},
        {"a bundle in a folder this account may not change", "/Applications/Lumbrin.app", EACCES,
         "it cannot change /Applications (Permission denied): it needs permission to write to "
         "that folder"},
        {"a bundle in a folder the system refuses to change", "/Applications/Lumbrin.app", EPERM,
         "it cannot change /Applications (Operation not permitted): it needs permission to "
         "write to that folder"},
        {"a bundle whose folder has gone", "/Users/p/Games/Lumbrin.app", ENOENT,
         "it cannot change /Users/p/Games (No such file or directory)"},
        {"a plain executable on a read-only volume", "/media/cd/lumbrin-launcher", EROFS,
         "it cannot change /media/cd (Read-only file system); move the launcher to a folder you "
         "can write to"},
        {"a plain executable in a folder this account may not change",
         "/usr/local/bin/lumbrin-launcher", EACCES,
         "it cannot change /usr/local/bin (Permission denied): it needs permission to write to "
         "that folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdaterError error = refused_folder(c.target, c.error);
        EXPECT_EQ(error.kind(), Kind::Location);
        EXPECT_EQ(error.text(), "the launcher cannot update itself where it is: " + c.text);
    }
}

} // namespace
} // namespace lumbrin::updater
