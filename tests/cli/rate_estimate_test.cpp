// The speed and time left of the command line's progress line, fed made-up lines: the count as
// the display reads it a few times a second, the bytes arriving as a real line delivers them.
#include "cli/rate_estimate.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/progress.hpp"

namespace lumbrin::cli {
namespace {

using Clock = RateEstimate::Clock;
constexpr double mib = 1024.0 * 1024.0;

// The bytes a line has delivered by a time (in seconds from its start).
using Line = std::function<std::uint64_t(double)>;

// A line at `rate` bytes per second whose bytes come in frames every 10 ms, each between half
// and one and a half of its share, as the network hands them over.
Line jittery(double rate) {
    auto counts = std::make_shared<std::vector<std::uint64_t>>(1, 0);
    return [rate, counts](double t) {
        auto slot = static_cast<std::size_t>(t / 0.01);
        std::uint32_t x = static_cast<std::uint32_t>(counts->size()) * 2654435761u;
        while (counts->size() <= slot) {
            x = x * 1664525u + 1013904223u;
            double share = 0.5 + static_cast<double>(x >> 8) / static_cast<double>(1u << 24);
            counts->push_back(counts->back() + static_cast<std::uint64_t>(rate * 0.01 * share));
        }
        return (*counts)[slot];
    };
}

// A line that hands over a quarter second's bytes at once, four times a second, as a pacing
// sender does.
Line bursts(double rate) {
    return [rate](double t) {
        return static_cast<std::uint64_t>(rate * 0.25 * std::floor(t / 0.25 + 1e-9));
    };
}

Line even(double rate) {
    return [rate](double t) { return static_cast<std::uint64_t>(rate * t); };
}

// The speed changes at the given times (seconds), starting at `rates[0]`.
Line paces(std::vector<double> rates, std::vector<double> changes) {
    return [rates, changes](double t) {
        double bytes = 0;
        double from = 0;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            double until = i < changes.size() ? changes[i] : 1e12;
            if (t <= until)
                return static_cast<std::uint64_t>(bytes + rates[i] * (t - from));
            bytes += rates[i] * (until - from);
            from = until;
        }
        return static_cast<std::uint64_t>(bytes);
    };
}

struct Reading {
    double at;
    std::uint64_t count;
    std::optional<double> rate;
};

// Reads the line as the display does: every 200 ms plus up to 50 ms of its own work.
std::vector<Reading> read_line(const Line& line, double seconds) {
    RateEstimate estimate;
    std::vector<Reading> readings;
    const auto start = Clock::time_point() + std::chrono::hours(1);
    std::uint32_t x = 7;
    for (double t = 0; t <= seconds;) {
        auto count = line(t);
        estimate.observe(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)),
            count);
        readings.push_back({t, count, estimate.rate()});
        x = x * 1664525u + 1013904223u;
        t += 0.2 + 0.05 * static_cast<double>(x >> 8) / static_cast<double>(1u << 24);
    }
    return readings;
}

TEST(RateEstimate, OnASteadyLineTheTimeLeftCountsDownWithoutJumping) {
    const double rate = 10 * mib;
    const auto total = static_cast<std::uint64_t>(1024 * mib); // about 100 s
    struct Case {
        const char* name;
        Line line;
    };
    const Case cases[] = {{"even", even(rate)},
                          {"jittery frames", jittery(rate)},
                          {"quarter-second bursts", bursts(rate)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto readings = read_line(c.line, static_cast<double>(total) / rate);
        std::optional<std::chrono::seconds> previous;
        double previous_at = 0;
        for (const auto& reading : readings) {
            auto left = time_left(reading.count, total, reading.rate.value_or(0));
            if (reading.at >= 30) {
                const double truth =
                    static_cast<double>(total - std::min(total, reading.count)) / rate;
                if (truth < 10)
                    break;
                ASSERT_TRUE(left) << reading.at;
                // Within a fifth of the truth, and each reading a fifth at most off the one before
                // less the time between them.
                EXPECT_NEAR(static_cast<double>(left->count()), truth, 0.2 * truth) << reading.at;
                ASSERT_TRUE(previous);
                const double expected =
                    static_cast<double>(previous->count()) - (reading.at - previous_at);
                EXPECT_NEAR(static_cast<double>(left->count()), expected,
                            0.2 * static_cast<double>(previous->count()))
                    << reading.at;
            }
            previous = left;
            previous_at = reading.at;
        }
    }
}

TEST(RateEstimate, NothingIsShownBeforeTheFirstSecond) {
    auto readings = read_line(even(10 * mib), 3);
    for (const auto& reading : readings) {
        if (reading.at < 1.0) {
            EXPECT_FALSE(reading.rate) << reading.at;
        }
        if (reading.at >= 1.25) {
            EXPECT_TRUE(reading.rate) << reading.at;
        }
    }
}

// A speed limit changed mid-download, up and down, and a stall: the speed shown is the new one
// within three seconds, and stays there.
TEST(RateEstimate, ANewPaceShowsWithinAFewSeconds) {
    struct Case {
        const char* name;
        std::vector<double> rates;
    };
    const Case cases[] = {
        {"5 to 20 MiB/s and back", {5 * mib, 20 * mib, 5 * mib}},
        {"20 to 1 MiB/s and back", {20 * mib, 1 * mib, 20 * mib}},
        {"a stall of ten seconds", {8 * mib, 0, 8 * mib}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> changes = {40, 50};
        auto readings = read_line(paces(c.rates, changes), 80);
        for (const auto& reading : readings) {
            // Settled: from 3 s after each change until the next.
            std::size_t segment = reading.at < changes[0] ? 0 : reading.at < changes[1] ? 1 : 2;
            double since = reading.at - (segment == 0 ? 0 : changes[segment - 1]);
            if (since < 3 || (segment == 0 && since < 30))
                continue;
            ASSERT_TRUE(reading.rate) << reading.at;
            const double truth = c.rates[segment];
            EXPECT_NEAR(*reading.rate, truth, 0.1 * truth + 1) << reading.at;
        }
    }
}

// A download that starts over from zero (the server sent the whole file again) shows no
// burst of speed from the drop, nor a negative one.
TEST(RateEstimate, ACountThatStartsOverIsNoSpeed) {
    RateEstimate estimate;
    const auto start = Clock::time_point() + std::chrono::hours(1);
    auto at = [&](double seconds) {
        return start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    for (int i = 0; i <= 20; ++i)
        estimate.observe(at(i * 0.25), static_cast<std::uint64_t>(i) * 1000);
    ASSERT_TRUE(estimate.rate());
    EXPECT_NEAR(*estimate.rate(), 4000, 1);
    estimate.observe(at(5.25), 0);
    for (int i = 1; i <= 8; ++i)
        estimate.observe(at(5.25 + i * 0.25), static_cast<std::uint64_t>(i) * 1000);
    ASSERT_TRUE(estimate.rate());
    EXPECT_NEAR(*estimate.rate(), 4000, 1);
}

TEST(RateEstimate, TheTimeLeftNeedsATotalAndASpeed) {
    using std::chrono::seconds;
    EXPECT_EQ(time_left(0, 100, 10), seconds(10));
    EXPECT_EQ(time_left(95, 100, 10), seconds(1));
    EXPECT_EQ(time_left(120, 100, 10), seconds(0));
    EXPECT_EQ(time_left(0, std::nullopt, 10), std::nullopt);
    EXPECT_EQ(time_left(0, 100, 0), std::nullopt);
    // A line that stalled for long has a speed near zero: no figure rather than an endless one.
    EXPECT_EQ(time_left(0, std::uint64_t{1} << 40, 1e-300), std::nullopt);
    EXPECT_EQ(time_left(0, 100, std::nan("")), std::nullopt);
}

} // namespace
} // namespace lumbrin::cli
