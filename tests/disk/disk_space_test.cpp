#include "disk/disk_space.hpp"
#include "text/byte_text.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumbrin::disk {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

TEST(FormatBytes, FollowsThePagesRuleAtEveryEdge) {
    constexpr std::uint64_t kib = 1024, mib = kib << 10, gib = mib << 10;
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},
        {511, "0 KB"},
        {512, "1 KB"}, // halves round up
        {1536, "2 KB"},
        {mib - 1, "1024 KB"},
        {mib, "1.0 MB"},
        {(mib * 21 + 19) / 20 - 1, "1.0 MB"},
        {(mib * 21 + 19) / 20, "1.1 MB"},
        {mib / 4 * 5, "1.3 MB"}, // 1.25 exactly: up, not to even
        {gib - 1, "1024.0 MB"},
        {gib, "1.0 GB"},
        {gib / 4 * 5, "1.3 GB"},
        {(gib * 39 + 19) / 20 - 1, "1.9 GB"},
        {(gib * 39 + 19) / 20, "2.0 GB"}, // carries into the unit
        {gib * 1000, "1000.0 GB"},
        {UINT64_MAX, "17179869184.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(DiskSpace, RefusesAShortfallWithBothFiguresAndTheFolder) {
    auto fixed = [](std::uint64_t figure) {
        return [figure](const fs::path&) -> Result<std::uint64_t> { return figure; };
    };
    struct Case {
        std::uint64_t needed;
        std::uint64_t free;
        const char* text; // empty: fits
    } cases[] = {
        {0, 0, ""},
        {100, 100, ""},
        {600, 100,
         "not enough disk space in /games/versions: this update needs 1 KB more, 0 KB "
         "is free"},
        {2254857830, 1395864371,
         "not enough disk space in /games/versions: this update needs 2.1 GB more, 1.3 GB is "
         "free"},
    };
    for (const auto& c : cases) {
        auto checked = require_disk_space("/games/versions", c.needed, fixed(c.free));
        if (std::string_view(c.text).empty()) {
            EXPECT_THAT(checked, IsOk());
            continue;
        }
        ASSERT_FALSE(checked.has_value()) << c.needed;
        EXPECT_EQ(checked.error().kind(), InstallError::Kind::NoSpace);
        EXPECT_EQ(checked.error().needed_bytes(), c.needed);
        EXPECT_EQ(checked.error().free_bytes(), c.free);
        EXPECT_EQ(checked.error().text(), c.text);
    }

    auto broken = [](const fs::path&) -> Result<std::uint64_t> {
        return std::unexpected(InstallError::io("Input/output error"));
    };
    auto unknown = require_disk_space("/games", 1, broken);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), InstallError::Kind::Io);
}

// The platform's figure counts room the system frees on demand, so the larger one is the room
// there is; but a volume without such a figure answers 0 on macOS (exFAT, HFS+, a network
// share, no user logged in), which must never read as a full disk.
TEST(DiskSpace, ThePlatformsFigureCountsOnlyWhenItIsLargerAndNotZero) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    struct Case {
        std::optional<std::uint64_t> platform;
        std::uint64_t posix;
        std::uint64_t free;
    } cases[] = {
        {std::nullopt, 5 * gib, 5 * gib}, // Linux, or a volume that gives no figure
        {0, 5 * gib, 5 * gib},            // a volume that answers 0
        {0, 0, 0},
        {std::nullopt, 0, 0},
        {9 * gib, 5 * gib, 9 * gib}, // purgeable space counts
        {5 * gib, 9 * gib, 9 * gib}, // statvfs never loses to a smaller figure
        {1, 0, 1},
        {UINT64_MAX, 5 * gib, UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(combined_free_bytes(c.platform, c.posix), c.free)
            << (c.platform ? std::to_string(*c.platform) : "nothing") << " / " << c.posix;
}

TEST(DiskSpace, MeasuresTheFileSystemOfTheNearestExistingFolder) {
    TempDir dir;
    auto here = free_bytes(dir.path());
    ASSERT_THAT(here, IsOk());
    auto below = free_bytes(dir / "not" / "made" / "yet");
    ASSERT_THAT(below, IsOk());
    // Same file system, measured twice: equal up to what other programs wrote meanwhile.
    auto gap = *here > *below ? *here - *below : *below - *here;
    EXPECT_LT(gap, std::uint64_t{64} << 20);

    write_file(dir / "file", "x");
    auto under_file = free_bytes(dir / "file" / "child");
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().kind(), InstallError::Kind::Io);
}

// A real small file system when this machine lets the test mount one (root on Linux).
TEST(DiskSpace, MeasuresASmallFileSystemExactlyEnoughToRefuse) {
    TempDir dir;
    auto mount_point = dir / "small";
    fs::create_directories(mount_point);
    if (run_tool({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount_point}, dir.path())
            .status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    auto free = free_bytes(mount_point / "versions");
    auto needed = require_disk_space(mount_point, 8u << 20);
    auto fits = require_disk_space(mount_point, 1u << 20);
    run_tool({"umount", mount_point}, dir.path());
    ASSERT_THAT(free, IsOk());
    EXPECT_EQ(*free, 4u << 20);
    ASSERT_FALSE(needed.has_value());
    EXPECT_EQ(needed.error().text(), "not enough disk space in " + mount_point.string() +
                                         ": this update needs 8.0 MB more, 4.0 MB is free");
    EXPECT_THAT(fits, IsOk());
}

} // namespace
} // namespace lumbrin::disk
