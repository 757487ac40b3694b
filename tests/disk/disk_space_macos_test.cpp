// The Mac's free figure on the disk the suite runs on: the volume's capacity for important use,
// which on APFS counts what the system would purge for a download the player asked for, and so
// is never below what statvfs counts as free.
#include "disk/disk_space.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace lumbrin::disk {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

TEST(DiskSpace, TheMacsImportantUseCapacityIsAskedAndNeverLosesToStatvfs) {
    TempDir dir;
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &figures), 0);
    const auto posix = std::uint64_t{figures.f_bavail} * figures.f_frsize;
    const auto platform = platform_free_bytes(dir.path());
    auto free = free_bytes(dir / "not" / "made" / "yet");
    ASSERT_THAT(free, IsOk());

    // A temporary folder of a Mac is on its APFS data volume, which gives the figure.
    ASSERT_TRUE(platform.has_value());
    // Measured at different moments: equal up to what other programs wrote meanwhile.
    constexpr std::uint64_t slack = std::uint64_t{64} << 20;
    const auto expected = combined_free_bytes(platform, posix);
    EXPECT_LT(*free > expected ? *free - expected : expected - *free, slack);
    EXPECT_GT(*free + slack, posix);
}

} // namespace
} // namespace lumbrin::disk
