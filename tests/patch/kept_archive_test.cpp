/*
 * Checks how the archive of an installed build is kept and found again. keep_archive moves it from
 * "tmp" into "archives", beside a kept.json, if the free-space probe reports enough room;
 * kept_archive then returns it only while that record, the installed build's record and the file
 * itself agree. The tests start from an Installed, which supplies the managed directory, the
 * archive and its spec. The installed record has to name the same version as the archive by the
 * time kept_archive is asked, so a test that moves to a newer build writes that record as well.
 */
#include "install/layout.hpp"
#include "patch/kept_archive.hpp"

#include "install/store.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumbrin::patch {
namespace {

using namespace ::testing;
using namespace lumbrin::test;
using lumbrin::test::IsOk;

// The probe ignores the path it is asked about and always succeeds, so the real disk has no say in
// the outcome.
disk::FreeSpaceProbe fixed_free(std::uint64_t figure) {
    return [figure](const fs::path&) -> disk::Result<std::uint64_t> { return figure; };
}

// A managed directory with `tag` installed and its archive (`bytes`) waiting in "tmp".
struct Installed {
    TempDir dir;
    fs::path archive;
    fetch::ArchiveSpec spec;

    // The archive has to be on disk before the spec is made, because its hash is read from the
    // file. The bytes need not be a real zip: they are only hashed, counted and compared here. The
    // check is an EXPECT because a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    explicit Installed(const std::string& tag, const std::string& bytes = "zip bytes") {
        archive = dir / "tmp" / ("Lumbrin-" + tag + ".zip");
        write_file(archive, bytes);
        spec = {tag, sha256_of(archive), bytes.size()};
        EXPECT_THAT(install::Layout(dir.path()).write_record({tag, dir / "versions" / tag}),
                    IsOk());
    }
};

TEST(KeptArchive, TheInstalledBuildsArchiveMovesInAndOlderOnesGo) {
    Installed first("1.0.0");
    auto kept = keep_archive(first.dir.path(), first.archive, first.spec, fixed_free(1000));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, first.dir / "archives" / "Lumbrin-1.0.0.zip");
    EXPECT_FALSE(fs::exists(first.archive));
    EXPECT_EQ(read_file(kept->path), "zip bytes");

    auto found = kept_archive(first.dir.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, kept->path);
    EXPECT_EQ(found->version, "1.0.0");
    EXPECT_EQ(found->sha256, first.spec.sha256);
    EXPECT_EQ(found->size, 9u);

    // The next build's archive replaces it; leftovers of an interrupted move go as well.
    write_file(first.dir / "archives" / "Lumbrin-0.9.zip.part", "x");
    auto next = first.dir / "tmp" / "Lumbrin-1.1.0.zip";
    write_file(next, "newer zip bytes");
    // 15 is the length of "newer zip bytes"; the spec has to match the file just written.
    fetch::ArchiveSpec spec{"1.1.0", sha256_of(next), 15};
    ASSERT_THAT(
        install::Layout(first.dir.path()).write_record({"1.1.0", first.dir / "versions" / "1.1.0"}),
        IsOk());
    ASSERT_TRUE(keep_archive(first.dir.path(), next, spec, fixed_free(1000)));
    // The listing is exact: the 1.0.0 archive and the stray .part file are both gone, and a single
    // kept.json remains beside the new archive.
    EXPECT_THAT(tree(first.dir / "archives"), ElementsAre("Lumbrin-1.1.0.zip", "kept.json"));
    EXPECT_EQ(kept_archive(first.dir.path())->version, "1.1.0");
}

// The archive is 9 bytes, so the threshold is 2 x 9 = 18: 17 free bytes are too few and 18 are
// just enough. In either case the archive leaves "tmp", moved when it is kept and deleted when it
// is not.
TEST(KeptArchive, NotKeptWithoutTwiceItsSizeFreeAfterTheInstall) {
    struct Case {
        std::uint64_t free;
        bool kept;
    } cases[] = {{17, false}, {18, true}, {1u << 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        Installed installed("1.0.0");
        // An older archive is no use to the installed build either way.
        write_file(installed.dir / "archives" / "Lumbrin-0.9.zip", "old");
        auto kept = keep_archive(installed.dir.path(), installed.archive, installed.spec,
                                 fixed_free(c.free));
        EXPECT_EQ(kept.has_value(), c.kept);
        EXPECT_FALSE(fs::exists(installed.archive));
        EXPECT_FALSE(fs::exists(installed.dir / "archives" / "Lumbrin-0.9.zip"));
        EXPECT_EQ(kept_archive(installed.dir.path()).has_value(), c.kept);
    }
}

// A plain file named "archives" makes keeping fail and stays as it was, yet the archive in "tmp"
// is still removed. A link to a folder does not stop the keeping: it gives way to a real folder,
// and what it pointed to is untouched.
TEST(KeptArchive, AFileInPlaceOfTheFolderIsLeftAndALinkThereIsNotFollowed) {
    Installed with_file("1.0.0");
    write_file(with_file.dir / "archives", "not mine");
    EXPECT_FALSE(
        keep_archive(with_file.dir.path(), with_file.archive, with_file.spec, fixed_free(1000)));
    EXPECT_EQ(read_file(with_file.dir / "archives"), "not mine");
    EXPECT_FALSE(fs::exists(with_file.archive));

    Installed with_link("1.0.0");
    TempDir elsewhere;
    write_file(elsewhere / "precious", "keep");
    fs::create_directory_symlink(elsewhere.path(), with_link.dir / "archives");
    ASSERT_TRUE(
        keep_archive(with_link.dir.path(), with_link.archive, with_link.spec, fixed_free(1000)));
    EXPECT_EQ(read_file(elsewhere / "precious"), "keep");
    // symlink_status looks at the entry itself; plain is_directory would follow a link and pass
    // even if the link were still there.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(with_link.dir / "archives")));
}

TEST(KeptArchive, IsNotTrustedWhenItsRecordOrFileSaySomethingElse) {
    struct Case {
        const char* name;
        // Run after a successful keep, so that each row starts from a state kept_archive would
        // accept and spoils it in its own way.
        std::function<void(const fs::path& managed)> damage;
    } cases[] = {
        {"intact", [](const fs::path&) {}},
        {"another build installed",
         [](const fs::path& managed) {
             ASSERT_THAT(
                 install::Layout(managed).write_record({"1.1.0", managed / "versions" / "1.1.0"}),
                 IsOk());
         }},
        {"nothing installed",
         [](const fs::path& managed) { fs::remove(managed / "current.json"); }},
        {"record not JSON",
         [](const fs::path& managed) { write_file(managed / "archives" / "kept.json", "{"); }},
        {"record without a size",
         [](const fs::path& managed) {
             write_file(managed / "archives" / "kept.json", R"({"version":"1.0.0","sha256":"00"})");
         }},
        {"record names a path, not a tag",
         [](const fs::path& managed) {
             write_file(managed / "archives" / "kept.json",
                        R"({"version":"../1.0.0","sha256":"00","size":9})");
         }},
        {"archive shorter",
         [](const fs::path& managed) {
             // Three bytes are left where the record says nine.
             write_file(managed / "archives" / "Lumbrin-1.0.0.zip", "zip");
         }},
        {"archive gone",
         [](const fs::path& managed) { fs::remove(managed / "archives" / "Lumbrin-1.0.0.zip"); }},
        {"archive a link",
         [](const fs::path& managed) {
             // The link leads to the same bytes at the same size, so the refusal comes from its
             // being a link and not from its content.
             auto path = managed / "archives" / "Lumbrin-1.0.0.zip";
             fs::rename(path, managed / "elsewhere.zip");
             fs::create_symlink(managed / "elsewhere.zip", path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed("1.0.0");
        ASSERT_TRUE(keep_archive(installed.dir.path(), installed.archive, installed.spec,
                                 fixed_free(1000)));
        c.damage(installed.dir.path());
        // The expectation hangs on the row's name: only "intact" may be found, so renaming that
        // row would turn its check around. The std::string makes this a comparison of text rather
        // than of pointers.
        EXPECT_EQ(kept_archive(installed.dir.path()).has_value(), std::string(c.name) == "intact");
    }
}

} // namespace
} // namespace lumbrin::patch
