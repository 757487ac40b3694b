// The pacer a transfer's receiver calls after each frame: it holds the average to the limit,
// lets a stop or a new limit end a wait at once, and never waits without a limit.
#include "http/pace.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lumbrin::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Pacer, WithoutALimitItNeverHoldsAFrame) {
    for (RateLimit limit : {RateLimit{}, RateLimit{[] { return std::optional<std::uint64_t>(); }},
                            RateLimit{[] { return std::optional<std::uint64_t>(0); }}}) {
        Pacer pacer(limit);
        // At any rate at all, a gigabyte would take far longer than this test may run.
        EXPECT_TRUE(pacer.received(1u << 30));
        EXPECT_TRUE(pacer.received(1u << 30));
    }
}

TEST(Pacer, TheBytesTakeAtLeastTheTimeTheLimitAllows) {
    Pacer pacer([] { return std::optional<std::uint64_t>(1024 * 1024); });
    auto start = Clock::now();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pacer.received(256 * 1024));
    EXPECT_GE(Clock::now() - start, 950ms);
}

TEST(Pacer, AStopEndsTheWaitAndSaysSo) {
    sys::StopSource stop;
    Pacer pacer([] { return std::optional<std::uint64_t>(1000); }, stop.token());
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    // A thousand seconds' worth at the limit: only the stop ends it.
    EXPECT_FALSE(pacer.received(1'000'000));
    stopper.join();
    EXPECT_FALSE(pacer.received(1));
}

TEST(Pacer, ANewLimitEndsAWaitTheOldOneImposed) {
    std::atomic<std::uint64_t> limit = 1000;
    Pacer pacer([&] {
        auto now = limit.load();
        return now == 0 ? std::nullopt : std::optional(now);
    });
    std::thread lifter([&] {
        std::this_thread::sleep_for(200ms);
        limit = 0;
    });
    EXPECT_TRUE(pacer.received(1'000'000));
    lifter.join();
    // Raised instead: the new limit counts from when it is seen, owing nothing from before.
    limit = 1000;
    std::thread raiser([&] {
        std::this_thread::sleep_for(200ms);
        limit = std::uint64_t{1} << 40;
    });
    EXPECT_TRUE(pacer.received(1'000'000));
    raiser.join();
    EXPECT_TRUE(pacer.received(1'000'000));
}

} // namespace
} // namespace lumbrin::http
