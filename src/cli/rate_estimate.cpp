#include "cli/rate_estimate.hpp"

#include <cmath>

namespace lumbrin::cli {

void RateEstimate::observe(Clock::time_point at, std::uint64_t count) {
    if (!m_window_start || count < m_window_count) {
        m_window_start = at;
        m_window_count = count;
        return;
    }
    const Seconds span = at - *m_window_start;
    if (span < m_tuning.window)
        return;
    take(static_cast<double>(count - m_window_count) / span.count(), span);
    m_window_start = at;
    m_window_count = count;
}

void RateEstimate::take(double measured, Seconds span) {
    if (!m_rate) {
        m_rate = measured;
        return;
    }
    const double shown = *m_rate;
    const int side = measured > shown * (1 + m_tuning.change)   ? 1
                     : measured < shown * (1 - m_tuning.change) ? -1
                                                                : 0;
    m_off_windows = side != 0 && side == m_off_side ? m_off_windows + 1 : (side != 0 ? 1 : 0);
    m_off_side = side;
    if (m_off_windows >= m_tuning.change_windows) {
        // The first window off may have held some of the old pace; the last one is all new.
        m_rate = measured;
        m_off_side = 0;
        m_off_windows = 0;
        return;
    }
    // The weight of a window grows with its length, so that rare and frequent readings of the
    // same line come to the same average.
    const double weight = 1.0 - std::exp(-span / m_tuning.time_constant);
    m_rate = shown + weight * (measured - shown);
}

} // namespace lumbrin::cli
