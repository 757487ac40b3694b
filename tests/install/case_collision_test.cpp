// Names that are one file on the disk a build lands on, planned and unpacked with this
// platform's real key on the disk the suite runs on: a Mac's APFS takes "Data/a.bin" and
// "data/A.bin", or a name spelled precomposed and decomposed, for one file; Linux's file systems
// keep them apart. The disk is asked first, so the same test holds each platform's key to the
// file system it stands for (same_file_key_linux_test.cpp plans the Mac's way on Linux).
#include "install/unpack.hpp"
#include "sys/same_file_key.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gtest/gtest.h>

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

// Whether the file system of `dir` finds a file made as `made` under the name `asked`.
bool one_file_on_disk(const fs::path& dir, const std::string& made, const std::string& asked) {
    auto probe = dir / "probe";
    fs::create_directories(probe);
    write_file(probe / made, "x");
    bool same = fs::exists(probe / asked);
    fs::remove_all(probe);
    return same;
}

TEST(CaseCollision, NamesOfOneFileOnThisDiskUnpackAsOneFileAndTheLaterWins) {
    TempDir dir;
    const std::string decomposed = "caf\x65\xcc\x81.txt"; // e + combining acute
    const std::string precomposed = "caf\xc3\xa9.txt";    // é
    struct Pair {
        std::string earlier, later, earlier_data, later_data;
    } pairs[] = {
        {"Data/a.bin", "data/A.bin", "first", "second!"},
        {decomposed, precomposed, "1", "22"},
    };
    python_zip(dir / "game.zip", {{pairs[0].earlier, pairs[0].earlier_data},
                                  {pairs[1].earlier, pairs[1].earlier_data},
                                  {"other.txt", "kept"},
                                  {pairs[0].later, pairs[0].later_data},
                                  {pairs[1].later, pairs[1].later_data}});
    auto opened = zip::ZipArchive::open(dir / "game.zip");
    ASSERT_THAT(opened, IsOk());
    auto plan = plan_unpacking(*opened);
    ASSERT_THAT(plan, IsOk());
    auto out = dir / "out";
    fs::create_directories(out);
    ASSERT_THAT(run_unpacking(*opened, *plan, out, {2, {}}), IsOk());
    EXPECT_EQ(read_file(out / "other.txt"), "kept");

    std::size_t files = 1;
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.later);
        // The leading folder differs in case too, so the probe makes it as the earlier name does.
        const bool one_file = one_file_on_disk(dir.path(), pair.earlier, pair.later);
        EXPECT_EQ(sys::same_file_key(pair.earlier) == sys::same_file_key(pair.later), one_file);
        EXPECT_EQ(read_file(out / pair.later), pair.later_data);
        EXPECT_EQ(read_file(out / pair.earlier), one_file ? pair.later_data : pair.earlier_data);
        files += one_file ? 1 : 2;
    }
    EXPECT_EQ(plan->files.size(), files);
}

} // namespace
} // namespace lumbrin::install
