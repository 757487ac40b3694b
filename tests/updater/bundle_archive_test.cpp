/*
 * Feeds unpack_bundle archives it must refuse and checks the error it reports. A Python script
 * writes one archive per case, a proper bundle skeleton plus the entries that spoil it, and each
 * is unpacked into a staging folder of its own. The second test covers a file that is no archive
 * and an archive with no entries.
 */
#include "updater/bundle_archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Kind = UpdaterError::Kind;

// Archives a real tar writer can produce but that must never be unpacked. Python's tarfile
// writes exactly the entries asked for, which the command-line tools refuse to.
TEST(UnpackBundle, UnsafeArchivesAreRefusedBeforeAnythingLeavesTheStagingFolder) {
    // One Python run writes every archive: case<i>.tar.gz for the i-th body below.
    const std::string prologue = R"(
import io, sys, tarfile
def add(tar, name, kind=tarfile.REGTYPE, link="", data=b"x"):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o755
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    else:
        tar.addfile(info)
def archive(index, *entries):
    with tarfile.open(f"{sys.argv[1]}/case{index}.tar.gz", "w:gz") as tar:
        add(tar, "Lumbrin Launcher.app/", tarfile.DIRTYPE)
        add(tar, "Lumbrin Launcher.app/Contents/", tarfile.DIRTYPE)
        for entry in entries:
            add(tar, *entry)
)";
    // The second string is pasted into the script as the arguments after the index: one tuple per
    // entry, unpacked into add after tar. The trailing comma in ("README",) makes it a tuple, and
    // omitted fields fall back to a regular file of one byte. The last case has two entries, a
    // link and a file written through it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"absolute name", R"(("/tmp/escape",))"},
        {"parent name", R"(("Lumbrin Launcher.app/../../escape",))"},
        {"second top folder", R"(("Other.app/Contents/x",))"},
        {"file at the top", R"(("README",))"},
        {"absolute link", R"(("Lumbrin Launcher.app/Contents/l", tarfile.SYMTYPE, "/etc"))"},
        {"link out of the bundle",
         R"(("Lumbrin Launcher.app/Contents/l", tarfile.SYMTYPE, "../../../escape"))"},
        {"hard link",
         R"(("Lumbrin Launcher.app/Contents/h", tarfile.LNKTYPE, "Lumbrin Launcher.app/Contents"))"},
        {"device", R"(("Lumbrin Launcher.app/Contents/d", tarfile.CHRTYPE))"},
        {"fifo", R"(("Lumbrin Launcher.app/Contents/f", tarfile.FIFOTYPE))"},
        {"write through a link",
         R"(("Lumbrin Launcher.app/Contents/l", tarfile.SYMTYPE, "."), ("Lumbrin Launcher.app/Contents/l/x",))"},
    };
    TempDir archives;
    std::string script = prologue;
    for (std::size_t i = 0; i < cases.size(); ++i)
        script += "archive(" + std::to_string(i) + ", " + cases[i].second + ")\n";
    write_file(archives / "make.py", script);
    // The folder arrives as sys.argv[1]. A missing python3 or a script error stops the test here
    // instead of leaving cases without their archives.
    auto made = run({"python3", (archives / "make.py").string(), archives.path().string()});
    ASSERT_EQ(made.status, 0) << made.output;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // Staging sits one level below a fresh folder, so both relative escapes aim at dir /
        // "escape": from Contents, ../../../escape climbs out of Contents, the bundle and staging.
        TempDir dir;
        fs::create_directory(dir / "staging");
        auto unpacked =
            unpack_bundle(archives / ("case" + std::to_string(i) + ".tar.gz"), dir / "staging");
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().kind(), Kind::ArchiveInvalid);
        EXPECT_FALSE(fs::exists(dir / "escape"));
        EXPECT_FALSE(fs::exists("/tmp/escape"));
    }
}

TEST(UnpackBundle, ArchivesThatAreNotTarGzAreRefused) {
    TempDir dir;
    write_file(dir / "junk.tar.gz", "this is not an archive");
    fs::create_directory(dir / "staging");
    auto unpacked = unpack_bundle(dir / "junk.tar.gz", dir / "staging");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind(), Kind::ArchiveInvalid);

    // An empty name list gives a well-formed archive without entries, so it is refused for what it
    // lacks, which the exact text confirms.
    auto empty = run({"tar", "-czf", (dir / "empty.tar.gz").string(), "-T", "/dev/null"});
    ASSERT_EQ(empty.status, 0) << empty.output;
    unpacked = unpack_bundle(dir / "empty.tar.gz", dir / "staging");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().text(),
              "the launcher update's archive is unusable: the archive is empty");
}

} // namespace
} // namespace lumbrin::updater
