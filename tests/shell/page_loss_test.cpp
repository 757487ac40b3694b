#include <chrono>
#include <string>
#include <utility>
#include <vector>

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

// Losses at times after the first, each with whether the page is loaded again: at most three
// in any minute.
TEST(ReloadBudget, ReloadsAtMostThreeLossesInAnyMinute) {
    const std::vector<std::pair<std::string, std::vector<std::pair<Clock::duration, bool>>>> cases{
        // A page that keeps taking its process down: three reloads, then none, and none
        // later either.
        {"stops after three losses in a minute for good",
         {{0s, true}, {1s, true}, {2s, true}, {3s, false}, {10min, false}}},
        // The window slides: the fourth loss just after the first one has aged out is still
        // reloaded.
        {"only the last minute counts",
         {{0s, true}, {30s, true}, {59s, true}, {60s, true}, {61s, false}}},
    };
    for (const auto& [what, losses] : cases) {
        SCOPED_TRACE(what);
        ReloadBudget budget;
        const auto start = Clock::time_point{} + 1h;
        for (const auto& [after, reloaded] : losses)
            EXPECT_EQ(budget.allow_reload(start + after), reloaded)
                << std::chrono::duration_cast<std::chrono::seconds>(after).count() << " s";
    }
}

} // namespace
} // namespace lumbrin::shell
