/*
 * Checks how an installed build is verified against its index and repaired from its archive, using
 * real files in a temporary folder. Each test makes a Build, which packs a small game, installs it
 * and reads back the index. The test then damages the installed tree, lets verify_files or
 * restore_files work on it, and examines both the result and what is left on disk. Entries travel
 * between these steps as pointers into the Build's index, so the Build has to outlive the reports
 * and lists made from it.
 */
#include "install/build_index.hpp"
#include "install/build_tree.hpp"
#include "install/package.hpp"
#include "result/try.hpp"
#include "verify/repair.hpp"
#include "verify/verify_build.hpp"

#include "support/archives.hpp"
#include "support/crc32.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbrin::verify {
namespace {

using namespace ::testing;
using namespace lumbrin::test;
using lumbrin::test::FailsWith;
using lumbrin::test::IsOk;

// A build installed from an Info-ZIP archive: one stored file, one deflated, one executable,
// and any `extra` files (path, content).
struct Build {
    TempDir dir;
    // This and `archive` are initialised from `dir`, and members are set up in declaration order,
    // so `dir` has to stay first.
    fs::path managed = dir / "managed";
    fs::path archive = dir / "game.zip";
    fs::path root;
    // entry() hands out references into index.files; changing that vector while a test holds them
    // would leave them dangling.
    install::BuildIndex index;

    // Writes the files under dir/game, zips them and installs the zip through the regular
    // installer as version "1.0", so root and index are what a real install yields. A failed
    // install or index read throws from value() and ends the test before it can run on half a
    // build.
    explicit Build(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        auto game = dir / "game";
        write_file(game / "bin/run", "#!/bin/sh\n", fs::perms(0755));
        std::string text;
        // A line is 41 bytes, so 2439 of them make 99999, still below the limit; one more ends the
        // loop at 100040 bytes.
        while (text.size() < 100000)
            text += "a line of a text file that deflates well\n";
        write_file(game / "data/text.txt", text);
        std::string noise(70000, '\0');
        // A fixed seed gives the same bytes on each run, and they barely compress. Unsigned
        // arithmetic wraps, so the overflow is well defined; the shift skips the low bits, which
        // repeat quickly in such a generator. The first state is 1103527590, shifted 16838, and
        // its low byte gives 0xC6.
        unsigned state = 1;
        for (auto& c : noise)
            c = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
        write_file(game / "data/noise.bin", noise);
        // The order counts: the tests below expect data/text.txt before data/noise.bin, as they
        // are packed here.
        std::vector<std::string> paths = {"bin/run", "data/text.txt", "data/noise.bin"};
        for (const auto& [path, content] : extra) {
            write_file(game / path, content);
            paths.push_back(path);
        }
        info_zip(game, {"-q"}, archive, paths);
        auto checker = write_seal_checker(dir.path());
        root = install::install_from_file(managed, archive, sha256_of(archive), "1.0", checker)
                   .value();
        index = install::read_index(managed, "1.0").value();
    }

    const install::IndexEntry& entry(std::string_view path) const {
        for (const auto& file : index.files) {
            if (file.path == path)
                return file;
        }
        // GoogleTest's fatal assertions need a function returning void, so this records the
        // failure and goes on with the first entry merely to have something to return.
        ADD_FAILURE() << path << " is not indexed";
        return index.files.front();
    }

    disk::Result<void> restore(std::vector<const install::IndexEntry*> entries,
                               const fs::path& from) const {
        // The reader from file_ranges works through this descriptor, which therefore has to stay
        // open until restore_files has returned.
        sys::UniqueFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        return restore_files(root, entries, file_ranges(fd.get()));
    }

    // Turns entries into their paths, so that a failed comparison prints file names instead of
    // addresses.
    std::vector<std::string> paths(const std::vector<const install::IndexEntry*>& entries) const {
        std::vector<std::string> out;
        for (const auto* entry : entries)
            out.push_back(entry->path);
        return out;
    }
};

// Runs each kind of damage through a full round: verify, repair, verify again. A file counts as
// missing when nothing is found at its path or its folder is gone, and as damaged when something
// is there that is not the indexed file, be it other bytes, another mode, a folder, a link or a
// pipe.
TEST(VerifyFiles, TellsDamagedMissingAndUnreadableFilesApart) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> damage;
        std::vector<std::string> damaged;
        std::vector<std::string> missing;
    } cases[] = {
        {"intact beside a file of the player's",
         [](const fs::path& root) { write_file(root / "data/saves.dat", "mine"); },
         {},
         {}},
        {"last byte flipped",
         [](const fs::path& root) {
             auto bytes = read_file(root / "data/noise.bin");
             // Flips one bit and keeps the size, so that only reading to the very last byte can
             // find it.
             bytes.back() ^= 1;
             write_file(root / "data/noise.bin", bytes);
         },
         {"data/noise.bin"},
         {}},
        {"same size, other bytes",
         [](const fs::path& root) {
             write_file(root / "data/text.txt",
                        std::string(fs::file_size(root / "data/text.txt"), 'x'));
         },
         {"data/text.txt"},
         {}},
        {"truncated",
         [](const fs::path& root) { fs::resize_file(root / "data/text.txt", 10); },
         {"data/text.txt"},
         {}},
        {"missing", [](const fs::path& root) { fs::remove(root / "bin/run"); }, {}, {"bin/run"}},
        {"its folder missing",
         [](const fs::path& root) { fs::remove_all(root / "data"); },
         {},
         {"data/text.txt", "data/noise.bin"}},
        {"execute bit lost",
         [](const fs::path& root) { fs::permissions(root / "bin/run", fs::perms(0644)); },
         {"bin/run"},
         {}},
        {"a folder in its place",
         [](const fs::path& root) {
             fs::remove(root / "bin/run");
             fs::create_directory(root / "bin/run");
         },
         {"bin/run"},
         {}},
        {"a link to an exact copy",
         [](const fs::path& root) {
             // The link leads to the right bytes, so a check that followed it would call the file
             // intact. The link itself has to count as damage.
             fs::copy_file(root / "data/text.txt", root.parent_path() / "copy");
             fs::remove(root / "data/text.txt");
             fs::create_symlink(root.parent_path() / "copy", root / "data/text.txt");
         },
         {"data/text.txt"},
         {}},
        {"its folder a link",
         [](const fs::path& root) {
             // The same for a link higher up: both files can be read through it, yet they no
             // longer lie inside the build.
             fs::rename(root / "data", root.parent_path() / "data");
             fs::create_directory_symlink(root.parent_path() / "data", root / "data");
         },
         {"data/text.txt", "data/noise.bin"},
         {}},
        {"its folder a file",
         [](const fs::path& root) {
             // Looking up bin/run now fails with "not a directory" instead of "no such file", and
             // this must count as damaged, not missing.
             fs::remove_all(root / "bin");
             write_file(root / "bin", "x");
         },
         {"bin/run"},
         {}},
        // Never waited on: a pipe has no writer.
        {"a pipe in its place",
         [](const fs::path& root) {
             fs::remove(root / "bin/run");
             // A failed ASSERT leaves only this lambda; the loop would still go on to verify.
             ASSERT_EQ(::mkfifo((root / "bin/run").c_str(), 0644), 0);
         },
         {"bin/run"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new build for each case, as the damage and the repair both change the tree.
        Build build;
        c.damage(build.root);
        auto report = verify_files(build.root, build.index.files);
        ASSERT_THAT(report, IsOk());
        // Counts the indexed files, not those found: still 3 when the whole data folder is gone,
        // and still 3 when the player's saves.dat lies beside them.
        EXPECT_EQ(report->checked, 3u);
        EXPECT_EQ(build.paths(report->damaged), c.damaged);
        EXPECT_EQ(build.paths(report->missing), c.missing);
        EXPECT_THAT(report->unreadable, IsEmpty());

        // Restored from the archive, every file reads back intact; what stood in the way is
        // gone and nothing outside the build changed.
        sys::UniqueFd fd(::open(build.archive.c_str(), O_RDONLY | O_CLOEXEC));
        // Both kinds are repaired in one call. For the intact build the list is empty, which must
        // succeed and change nothing.
        auto entries = report->damaged;
        entries.insert(entries.end(), report->missing.begin(), report->missing.end());
        ASSERT_THAT(restore_files(build.root, entries, file_ranges(fd.get())), IsOk());
        auto again = verify_files(build.root, build.index.files);
        ASSERT_THAT(again, IsOk());
        EXPECT_THAT(again->damaged, IsEmpty());
        EXPECT_THAT(again->missing, IsEmpty());
        // The mode comes back along with the bytes; for the lost execute bit it was the only thing
        // wrong.
        EXPECT_EQ(mode_of(build.root / "bin/run"), fs::perms(0755));
    }
}

TEST(VerifyFiles, AFileTheSystemWillNotOpenIsUnreadable) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    Build build;
    fs::permissions(build.root / "data/text.txt", fs::perms::none);
    auto report = verify_files(build.root, build.index.files);
    // Put back before the assertions, since a failing ASSERT leaves the test at once.
    fs::permissions(build.root / "data/text.txt", fs::perms(0644));
    ASSERT_THAT(report, IsOk());
    EXPECT_EQ(build.paths(report->unreadable), std::vector<std::string>{"data/text.txt"});
    // A file that cannot be read says nothing about its contents, so it must not be listed as
    // damaged too.
    EXPECT_THAT(report->damaged, IsEmpty());
}

TEST(VerifyFiles, AStopEndsItWithoutAVerdict) {
    Build build;
    sys::StopSource stop;
    // Requested before the call, so the outcome does not depend on timing.
    stop.request_stop();
    auto report = verify_files(build.root, build.index.files, {2, stop.token(), {}});
    ASSERT_FALSE(report);
    // The stop comes back as an error and not as a partial report, which could be mistaken for a
    // finding that the rest is fine.
    EXPECT_EQ(report.error().kind(), disk::InstallError::Kind::Cancelled);
}

TEST(RestoreFiles, BytesThatFailHalfwayOrDoNotMatchLeaveTheOldFileInPlace) {
    struct Case {
        const char* name;
        // What the reader hands over instead of the entry's stored bytes.
        std::function<disk::Result<void>(fetch::ByteRange, const fetch::RangeSink&,
                                         const RangeReader& real)>
            read;
        disk::InstallError::Kind kind;
    } cases[] = {
        {"the transfer breaks halfway",
         [](fetch::ByteRange range, const fetch::RangeSink& sink,
            const RangeReader& real) -> disk::Result<void> {
             // Half of the bytes reach the file, then the connection goes.
             std::uint64_t seen = 0;
             auto half = range.length / 2;
             // Wraps the sink and counts what has passed. With a range of 70000 bytes half is
             // 35000: a first chunk of 32768 goes through whole, the next adds 2232, and then the
             // error returned here ends the read.
             return real(range, [&](std::span<const char> bytes) -> disk::Result<void> {
                 auto take = std::min<std::uint64_t>(bytes.size(), half - seen);
                 seen += take;
                 TRY(sink(bytes.first(take)));
                 if (seen == half)
                     return std::unexpected(disk::InstallError::download("connection reset"));
                 return {};
             });
         },
         disk::InstallError::Kind::Download},
        {"another file's bytes",
         [](fetch::ByteRange range, const fetch::RangeSink& sink, const RangeReader& real) {
             // Starts one byte early with the length unchanged, so the amount is right and only
             // the content is wrong. Stepping back is possible because an entry's data in a zip
             // follows its local header and so never starts at 0.
             return real({range.first - 1, range.length}, sink);
         },
         disk::InstallError::Kind::Unpack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build build;
        auto path = build.root / "data/noise.bin";
        // A recognisable old content, so that an overwritten file can be told from an untouched
        // one.
        write_file(path, "damaged");
        sys::UniqueFd fd(::open(build.archive.c_str(), O_RDONLY | O_CLOEXEC));
        auto real = file_ranges(fd.get());
        std::vector<const install::IndexEntry*> entries{&build.entry("data/noise.bin")};
        auto restored = restore_files(build.root, entries,
                                      [&](fetch::ByteRange range, const fetch::RangeSink& sink) {
                                          return c.read(range, sink, real);
                                      });
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().kind(), c.kind);
        EXPECT_EQ(read_file(path), "damaged");
        // The exact listing also shows that no partly written file stays beside the old one.
        EXPECT_THAT(tree(build.root / "data"), ElementsAre("noise.bin", "text.txt"));
    }
}

TEST(RestoreFiles, LeftoversOfAKilledRepairAreRemoved) {
    Build build;
    write_file(build.root / "data/noise.bin.lumbrin-repair", "partial");
    // Has the suffix, but no indexed file is called data/mine, so the sweep has to leave it alone.
    write_file(build.root / "data/mine.lumbrin-repair", "not ours to remove");
    remove_repair_leftovers(build.root, build.index);
    EXPECT_THAT(tree(build.root / "data"),
                ElementsAre("mine.lumbrin-repair", "noise.bin", "text.txt"));
}

TEST(RestoreFiles, AFileIsLetInOnlyWhenItsSha256IsTheIndexedOne) {
    Build build;
    const auto& script = build.entry("bin/run");
    // Method 0 in a zip means stored: the archive holds the file's own bytes, which can be
    // replaced in place.
    ASSERT_EQ(script.method, 0) << "the script must be stored for its bytes to be forged";
    // A file host's bytes for the script: another script, its CRC-32 the indexed one.
    auto forged_script = test::with_forced_crc32("exit\n#", script.crc32);
    // The prefix is 6 bytes and the script 10, which leaves 4 bytes for steering the CRC-32. With
    // size and CRC-32 both as indexed, the SHA-256 is all that tells the two apart.
    ASSERT_EQ(forged_script.size(), script.size);
    ASSERT_NE(forged_script, "#!/bin/sh\n");
    auto forged_archive = build.dir / "forged.zip";
    auto bytes = read_file(build.archive);
    // The replacement has the same length, so the offsets of all other entries stay right.
    bytes.replace(script.data_offset, forged_script.size(), forged_script);
    write_file(forged_archive, bytes);
    // A copy that still has the right size and CRC-32. It must be refused even with the verified
    // archive as its source: a missing digest does not waive the check.
    auto without_digest = script;
    without_digest.sha256.clear();

    struct Case {
        const char* name;
        const install::IndexEntry* first;
        fs::path source;
        bool restores;
    } cases[] = {
        {"the verified archive", &script, build.archive, true},
        {"bytes forged to keep the CRC-32", &script, forged_archive, false},
        {"an entry without its digest", &without_digest, build.archive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one build and the first repairs it, so both files are put back into
        // their bad state each time.
        write_file(build.root / "bin/run", "damaged");
        fs::remove(build.root / "data/text.txt");
        // data/text.txt is good in either archive, so in the refused cases its absence afterwards
        // shows that the files are put in place together or not at all.
        auto restored = build.restore({c.first, &build.entry("data/text.txt")}, c.source);
        if (c.restores) {
            EXPECT_THAT(restored, IsOk());
            EXPECT_EQ(read_file(build.root / "bin/run"), "#!/bin/sh\n");
            EXPECT_TRUE(fs::exists(build.root / "data/text.txt"));
        } else {
            EXPECT_THAT(restored, FailsWith(disk::InstallError::Kind::Unpack));
            // Nothing is put in place, not even the file that was restored well.
            EXPECT_EQ(read_file(build.root / "bin/run"), "damaged");
            EXPECT_FALSE(fs::exists(build.root / "data/text.txt"));
        }
        EXPECT_THAT(tree(build.root), Each(Not(StartsWith(".lumbrin-repair"))))
            << "no temporary file stays behind";
    }
}

// Common Linux file systems allow 255 bytes in a name. Here 250 plus the 15 of ".lumbrin-repair"
// would make 265, so a temporary file named after its target could not be created.
TEST(RestoreFiles, LongNamesFitAndTheSweepTakesOnlyWhatARepairLeft) {
    // As long as a name may be: a suffix beside it would not fit.
    const std::string long_name = "data/" + std::string(250, 'n');
    // A build file that merely looks like what earlier repairs left beside a file.
    const std::string look_alike = "data/text.txt.lumbrin-repair";
    // Both extra files are packed and so are indexed, which makes the look-alike a proper part of
    // the build.
    Build build({{long_name, "long"}, {look_alike, "the build's own"}});
    fs::remove(build.root / long_name);
    write_file(build.root / "data/text.txt", "damaged");
    EXPECT_THAT(
        build.restore({&build.entry(long_name), &build.entry("data/text.txt")}, build.archive),
        IsOk());
    EXPECT_EQ(read_file(build.root / long_name), "long");

    // Left by interrupted repairs of this launcher and of earlier ones.
    write_file(build.root / ".lumbrin-repair-3", "left");
    write_file(build.root / "data/noise.bin.lumbrin-repair", "left");
    write_file(build.root / ".lumbrin-repair-x", "the player's");
    // Two shapes are swept: ".lumbrin-repair-" plus a number in the build's root, and an indexed
    // path plus ".lumbrin-repair". The "-x" file has no number, and data/text.txt.lumbrin-repair
    // fits the second shape but is itself indexed, so both stay.
    remove_repair_leftovers(build.root, build.index);
    EXPECT_FALSE(fs::exists(build.root / ".lumbrin-repair-3"));
    EXPECT_FALSE(fs::exists(build.root / "data/noise.bin.lumbrin-repair"));
    EXPECT_TRUE(fs::exists(build.root / ".lumbrin-repair-x"));
    EXPECT_EQ(read_file(build.root / look_alike), "the build's own");
}

TEST(RestoreFiles, WritesIntoTheBuildsOwnFolderOnly) {
    Build build;
    auto versions = build.managed / "versions";
    auto elsewhere = build.dir / "players-folder";
    fs::create_directories(elsewhere);
    // Shows that the plain case is accepted; otherwise the refusals below could pass for a
    // function that refuses everything.
    EXPECT_TRUE(install::is_own_build_folder(build.managed, "1.0", build.root));
    // In the ".." row the folder is exactly versions joined with the tag, so comparing those two
    // alone would accept it. The last row leads back to the build by its spelling, but is refused
    // for the climb in it.
    struct Case {
        const char* name;
        std::string version;
        fs::path folder;
    } refused[] = {
        {"outside versions", "1.0", elsewhere},
        {"another tag's folder", "1.1", build.root},
        {"a tag that climbs", "..", versions / ".."},
        {"spelled with a climb", "1.0", versions / "x" / ".." / "1.0"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(install::is_own_build_folder(build.managed, c.version, c.folder)) << c.name;

    // The build's folder a link to a player's folder: nothing is written there.
    fs::rename(build.root, versions / "real");
    fs::create_directory_symlink(elsewhere, build.root);
    EXPECT_FALSE(install::is_own_build_folder(build.managed, "1.0", build.root));
    // restore() does not ask is_own_build_folder first, so restore_files has to refuse a linked
    // root by itself.
    EXPECT_THAT(build.restore({&build.entry("bin/run")}, build.archive), Not(IsOk()));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // "versions" itself a link.
    fs::remove(build.root);
    fs::rename(versions / "real", build.root);
    fs::rename(versions, build.managed / "real-versions");
    fs::create_directory_symlink(build.managed / "real-versions", versions);
    // The build folder is real again and can be reached by its usual path, so the link one level
    // up is the sole reason to refuse.
    EXPECT_FALSE(install::is_own_build_folder(build.managed, "1.0", build.root));
}

} // namespace
} // namespace lumbrin::verify
