// Finding and removing the builds kept besides the installed one, on real folders: sizes as the
// system's own `du` counts them, a real program running from a copied executable, and links,
// files and kept data around the builds that must stay as they are.
#include "install/layout.hpp"
#include "install/old_builds.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/old_builds_fixture.hpp"
#include "install/store.hpp"
#include "install/tree_size.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::install {
namespace {

namespace fs = std::filesystem;
using namespace test_builds;
using test::FailsWith;
using test::IsOk;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the system's own tool says the folder takes on disk: allocated blocks, each file with
// several names once, links not followed. Its unit is the KiB, rounded up.
std::uint64_t du_kib(const fs::path& path) {
    auto du = test::run({"du", "-sk", path.string()});
    EXPECT_EQ(du.status, 0) << du.output;
    return std::strtoull(du.output.c_str(), nullptr, 10);
}

std::vector<std::string> versions_of(const std::vector<OldBuild>& builds) {
    std::vector<std::string> versions;
    for (const auto& build : builds)
        versions.push_back(build.version);
    return versions;
}

TEST(OldBuilds, ListsEveryBuildFolderButTheInstalledOneOldestFirst) {
    struct Case {
        const char* name;
        std::optional<CurrentInstall> record; // relative install path, joined to the folder
        std::vector<std::string> expected;
    } cases[] = {
        {"installed by tag",
         CurrentInstall{"1.10.0", "versions/1.10.0"},
         {"v0.9", "1.2.0", "1.9.1"}},
        {"oldest installed", CurrentInstall{"v0.9", "versions/v0.9"}, {"1.2.0", "1.9.1", "1.10.0"}},
        // A record whose tag names no folder still marks the folder it points at.
        {"installed by its folder",
         CurrentInstall{"1.9", "versions/1.9.1"},
         {"v0.9", "1.2.0", "1.10.0"}},
        {"nothing installed", std::nullopt, {"v0.9", "1.2.0", "1.9.1", "1.10.0"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const char* tag : {"1.2.0", "1.10.0", "v0.9", "1.9.1"})
            add_build(dir.path(), tag);
        if (c.record) {
            CurrentInstall record{c.record->version, dir.path() / c.record->install_path};
            ASSERT_THAT(Layout(dir.path()).write_record(record), IsOk());
        }
        auto builds = find_old_builds(dir.path());
        ASSERT_THAT(builds, IsOk()) << c.name;
        EXPECT_EQ(versions_of(*builds), c.expected) << c.name;
    }
}

TEST(OldBuilds, NoVersionsFolderIsNoOldBuild) {
    TempDir dir;
    auto builds = find_old_builds(dir.path());
    ASSERT_THAT(builds, IsOk());
    EXPECT_THAT(*builds, IsEmpty());
    auto removal = remove_old_builds(dir.path());
    ASSERT_THAT(removal, IsOk());
    EXPECT_THAT(removal->removed, IsEmpty());
    EXPECT_THAT(removal->kept, IsEmpty());
}

TEST(OldBuilds, AnUnreadableRecordStopsListingAndRemovingAlike) {
    TempDir dir;
    add_build(dir.path(), "1.0.0");
    add_build(dir.path(), "1.1.0");
    write_file(dir / "current.json", R"({"version": "1.1.0", "install_path": 7})");
    EXPECT_THAT(find_old_builds(dir.path()),
                FailsWith(disk::InstallError::Kind::CurrentUnreadable));
    auto removal = remove_old_builds(dir.path());
    ASSERT_THAT(removal, FailsWith(disk::InstallError::Kind::CurrentUnreadable));
    EXPECT_EQ(removal.error().text(),
              "current.json is unreadable: it names no installed build, so no other build can be "
              "told apart from it");
    EXPECT_TRUE(fs::exists(dir / "versions/1.0.0"));
    EXPECT_TRUE(fs::exists(dir / "versions/1.1.0"));
}

TEST(OldBuilds, SizesAreTheRoomOnDiskWithoutFollowingLinksOut) {
    TempDir dir;
    auto outside = dir / "elsewhere";
    write_file(outside / "big", std::string(8 << 20, 'o'));
    auto build = add_build(dir.path(), "1.0.0", 3 << 20);
    // A link to a big file and one to a big folder outside count as links; a second name of
    // one file counts once; a sparse file counts what it holds; so do deep folders.
    fs::create_symlink(outside / "big", build / "link-to-file");
    fs::create_directory_symlink(outside, build / "link-to-folder");
    fs::create_hard_link(build / "Lumbrin.app/Contents/MacOS/Lumbrin", build / "second-name");
    {
        write_file(build / "sparse", "");
        fs::resize_file(build / "sparse", 64 << 20);
    }
    auto deep = build / "deep";
    for (int level = 0; level < 300; ++level)
        deep /= "d";
    fs::create_directories(deep);
    write_file(deep / "leaf", std::string(5000, 'l'));
    add_build(dir.path(), "2.0.0");
    record_installed(dir.path(), "2.0.0");

    auto builds = find_old_builds(dir.path());
    ASSERT_THAT(builds, IsOk());
    ASSERT_EQ(builds->size(), 1u);
    EXPECT_EQ((builds->front().bytes + 1023) / 1024, du_kib(build));
    EXPECT_GE(builds->front().bytes, 3u << 20);
    EXPECT_LT(builds->front().bytes, 5u << 20);
    EXPECT_THAT(tree_size(build), test::HasValue(builds->front().bytes));
}

TEST(OldBuilds, RemovesOnlyBuildFoldersAndNothingTheyLinkTo) {
    TempDir dir;
    auto outside = dir / "elsewhere";
    write_file(outside / "saved-game", "precious");
    write_file(dir / "archives/Lumbrin-2.0.0.zip", "kept archive");
    write_file(dir / "invite_key", "KEY");
    write_file(dir / "indexes/1.0.0.index", "the removed build's index");
    write_file(dir / "indexes/1.1.0.index", "the index of a link's tag");
    write_file(dir / "indexes/2.0.0.index", "the installed build's index");
    auto old = add_build(dir.path(), "1.0.0");
    fs::create_directory_symlink(outside, old / "link-to-folder");
    fs::create_symlink(outside / "saved-game", old / "link-to-file");
    auto installed = add_build(dir.path(), "2.0.0");
    record_installed(dir.path(), "2.0.0");
    // Entries named like builds that are no folders of ours, and entries of other names.
    fs::create_directory_symlink(outside, dir / "versions/1.1.0");
    fs::create_directory_symlink(old, dir / "versions/1.2.0");
    write_file(dir / "versions/1.3.0", "a file");
    write_file(dir / "versions/2.0.0.index", "an index next to its build");
    write_file(dir / "versions/notes/readme", "not a build");
    const auto record = read_file(dir / "current.json");

    auto removal = remove_old_builds(dir.path());
    ASSERT_THAT(removal, IsOk());
    ASSERT_EQ(removal->removed.size(), 1u);
    EXPECT_EQ(removal->removed[0].version, "1.0.0");
    EXPECT_THAT(removal->kept,
                ElementsAre(KeptBuild{"1.1.0", 0, "it is a symbolic link, not a build folder"},
                            KeptBuild{"1.2.0", 0, "it is a symbolic link, not a build folder"},
                            KeptBuild{"1.3.0", 0, "it is not a build folder"}));

    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_EQ(read_file(outside / "saved-game"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "versions/1.1.0"));
    EXPECT_TRUE(fs::is_symlink(dir / "versions/1.2.0"));
    EXPECT_EQ(read_file(dir / "versions/1.3.0"), "a file");
    EXPECT_EQ(read_file(dir / "versions/2.0.0.index"), "an index next to its build");
    EXPECT_EQ(read_file(dir / "versions/notes/readme"), "not a build");
    EXPECT_EQ(read_file(dir / "archives/Lumbrin-2.0.0.zip"), "kept archive");
    EXPECT_EQ(read_file(dir / "invite_key"), "KEY");
    EXPECT_FALSE(fs::exists(dir / "indexes/1.0.0.index"));
    EXPECT_EQ(read_file(dir / "indexes/1.1.0.index"), "the index of a link's tag");
    EXPECT_EQ(read_file(dir / "indexes/2.0.0.index"), "the installed build's index");
    EXPECT_EQ(read_file(dir / "current.json"), record);
    EXPECT_EQ(read_file(installed / "Lumbrin.app/Contents/Info.plist"), "<plist/>");

    // Listed again: nothing is left to offer, the links and the file are no builds.
    auto builds = find_old_builds(dir.path());
    ASSERT_THAT(builds, IsOk());
    EXPECT_THAT(*builds, IsEmpty());
}

TEST(OldBuilds, AFolderTheGameRunsFromIsKeptUntilTheGameHasEnded) {
    TempDir dir;
    auto running_build = add_build(dir.path(), "1.0.0");
    auto idle_build = add_build(dir.path(), "1.1.0");
    add_build(dir.path(), "2.0.0");
    record_installed(dir.path(), "2.0.0");
    auto executable = copy_game_executable(running_build);
    Running game(executable);
    auto running_bytes = tree_size(running_build);
    ASSERT_THAT(running_bytes, IsOk());
    auto idle_bytes = tree_size(idle_build);
    ASSERT_THAT(idle_bytes, IsOk());

    auto first = remove_old_builds(dir.path());
    ASSERT_THAT(first, IsOk());
    EXPECT_THAT(first->removed, ElementsAre(OldBuild{"1.1.0", *idle_bytes}));
    EXPECT_THAT(first->kept,
                ElementsAre(KeptBuild{"1.0.0", *running_bytes, "the game is running from it"}));
    EXPECT_TRUE(fs::exists(executable));
    EXPECT_FALSE(fs::exists(idle_build));

    game.stop();
    auto second = remove_old_builds(dir.path());
    ASSERT_THAT(second, IsOk());
    EXPECT_THAT(second->removed, ElementsAre(OldBuild{"1.0.0", *running_bytes}));
    EXPECT_THAT(second->kept, IsEmpty());
    EXPECT_FALSE(fs::exists(running_build));
    EXPECT_TRUE(fs::exists(dir / "versions/2.0.0/Lumbrin.app"));
}

} // namespace
} // namespace lumbrin::install
