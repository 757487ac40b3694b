#include "lib/locks.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace lumbrin::lib {
namespace {

using namespace std::chrono_literals;

TEST(OpLock, SecondHolderWaitsUntilTheFirstReleases) {
    std::atomic<bool> second_has_it = false;
    std::thread second;
    {
        auto first = OpLock::wait();
        second = std::thread([&] {
            auto guard = OpLock::wait();
            second_has_it = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(second_has_it);
    }
    second.join();
    EXPECT_TRUE(second_has_it);
}

TEST(SignInLock, SecondTryFailsAtOnceAndTheLockIsFreeAfterwards) {
    {
        auto first = SignInLock::try_take();
        ASSERT_TRUE(first.has_value());
        bool second_got_it = true;
        std::thread([&] { second_got_it = SignInLock::try_take().has_value(); }).join();
        EXPECT_FALSE(second_got_it);
        // The two locks are independent.
        auto op = OpLock::wait();
        EXPECT_TRUE(op.owns_lock());
    }
    EXPECT_TRUE(SignInLock::try_take().has_value());
}

} // namespace
} // namespace lumbrin::lib
