// Linux gives no free figure of its own: what an update is measured against is statvfs's.
#include "disk/disk_space.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace lumbrin::disk {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

TEST(DiskSpace, LinuxHasNoPlatformFigureSoStatvfsDecides) {
    TempDir dir;
    EXPECT_EQ(platform_free_bytes(dir.path()), std::nullopt);
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &figures), 0);
    auto free = free_bytes(dir.path());
    ASSERT_THAT(free, IsOk());
    const auto posix = std::uint64_t{figures.f_bavail} * figures.f_frsize;
    // Measured twice: equal up to what other programs wrote meanwhile.
    EXPECT_LT(*free > posix ? *free - posix : posix - *free, std::uint64_t{64} << 20);
}

} // namespace
} // namespace lumbrin::disk
