// What a file system tells of a file's size is not always what it holds: most of /proc says
// 0 and then gives more.
#include <gtest/gtest.h>

#include "sys/file.hpp"

namespace lumbrin::sys {
namespace {

TEST(SmallFileLinux, AFileHoldingMoreThanItsSizeSaidIsStillHeldToTheLimit) {
    auto whole = read_small_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->starts_with("Name:")) << *whole;
    ASSERT_GT(whole->size(), 64u);
    EXPECT_EQ(read_small_file("/proc/self/status", 64), std::nullopt);
}

} // namespace
} // namespace lumbrin::sys
