// The speed and the time left of a transfer as people should see them. A running count read a
// few times a second gives the rate of each second or so; the speed shown is an exponential
// moving average of those rates (time constant of a few seconds), so that on a steady line the
// time left counts down evenly instead of jumping with every burst and lull of the network. A
// real change of pace (a speed limit changed, a stall, another line) is not averaged in slowly:
// once the measured rate has stayed well off the shown speed, on the same side, for two windows
// in a row, the speed shown starts again from what the last of them measured. Pure: the caller says
// what time it is, so tests feed it made-up sequences.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumbrin::cli {

class RateEstimate {
  public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    struct Tuning {
        // The average's time constant.
        Seconds time_constant{5.0};
        // The least time one measured rate spans.
        Seconds window{1.0};
        // How far off the shown speed a window's rate is a change of pace, as a share of it.
        double change = 0.3;
        // How many windows in a row, off on the same side, make a change of pace.
        int change_windows = 2;
    };

    RateEstimate() = default;
    explicit RateEstimate(Tuning tuning) : m_tuning(tuning) {}

    // The running count at `at` (times in order). A count below the last one starts the
    // counting again from there: nothing was transferred in between.
    void observe(Clock::time_point at, std::uint64_t count);

    // Bytes per second; nothing until one window has passed since the first count.
    std::optional<double> rate() const { return m_rate; }

  private:
    void take(double measured, Seconds span);

    Tuning m_tuning;
    // Where the window being measured started.
    std::optional<Clock::time_point> m_window_start;
    std::uint64_t m_window_count = 0;
    std::optional<double> m_rate;
    // The windows in a row that were off the shown speed on one side (+1 above, -1 below).
    int m_off_side = 0;
    int m_off_windows = 0;
};

} // namespace lumbrin::cli
