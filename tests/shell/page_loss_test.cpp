#include <chrono>

#include <gtest/gtest.h>

#include "shell/page_loss.hpp"

namespace lumbrin::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadBudget::Clock;

// A process lost now and then is always replaced: each loss falls outside the last minute.
TEST(ReloadBudget, ReloadsLossesSpreadOverTime) {
    ReloadBudget budget;
    const auto start = Clock::time_point{} + 1h;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(budget.allow_reload(start + i * ReloadBudget::period)) << i;
}

// A page that keeps taking its process down: three reloads, then none, and none later either.
TEST(ReloadBudget, StopsAfterThreeLossesInAMinuteForGood) {
    ReloadBudget budget;
    const auto start = Clock::time_point{} + 1h;
    EXPECT_TRUE(budget.allow_reload(start));
    EXPECT_TRUE(budget.allow_reload(start + 1s));
    EXPECT_TRUE(budget.allow_reload(start + 2s));
    EXPECT_FALSE(budget.allow_reload(start + 3s));
    EXPECT_FALSE(budget.allow_reload(start + 10min));
}

// The window slides: the fourth loss just after the first one has aged out is still reloaded.
TEST(ReloadBudget, OnlyTheLastMinuteCounts) {
    ReloadBudget budget;
    const auto start = Clock::time_point{} + 1h;
    EXPECT_TRUE(budget.allow_reload(start));
    EXPECT_TRUE(budget.allow_reload(start + 30s));
    EXPECT_TRUE(budget.allow_reload(start + 59s));
    EXPECT_TRUE(budget.allow_reload(start + 60s));
    EXPECT_FALSE(budget.allow_reload(start + 61s));
}

} // namespace
} // namespace lumbrin::shell
