#include "http/pace.hpp"

#include <algorithm>
#include <thread>

namespace lumbrin::http {

Pacer::Pacer(RateLimit limit, sys::StopToken stop)
    : m_limit(std::move(limit)), m_stop(stop), m_rate(current()), m_since(Clock::now()) {}

std::optional<std::uint64_t> Pacer::current() const {
    if (!m_limit)
        return std::nullopt;
    auto rate = m_limit();
    // A limit of nothing per second would stop the transfer for good: none is no limit.
    if (rate && *rate == 0)
        return std::nullopt;
    return rate;
}

void Pacer::restart(std::optional<std::uint64_t> rate, Clock::time_point now) {
    m_rate = rate;
    m_since = now;
    m_bytes = 0;
}

Pacer::Clock::time_point Pacer::due() const {
    // Whole seconds and the rest apart, so that no product overflows for any byte count.
    const std::uint64_t whole = m_bytes / *m_rate;
    const std::uint64_t rest = m_bytes % *m_rate;
    const auto nanos = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<long double>(rest) * 1e9L / static_cast<long double>(*m_rate)));
    return m_since + std::chrono::seconds(static_cast<std::int64_t>(whole)) + nanos;
}

bool Pacer::received(std::size_t bytes) {
    auto now = Clock::now();
    if (auto rate = current(); rate != m_rate)
        restart(rate, now);
    if (!m_rate)
        return !m_stop.stop_requested();
    if (due() + max_credit < now) {
        // The line was slower than the limit for a while: what it did not use is not saved up.
        m_since = now - max_credit;
        m_bytes = 0;
    }
    m_bytes += bytes;
    for (;;) {
        if (m_stop.stop_requested())
            return false;
        now = Clock::now();
        auto until = due();
        if (until <= now)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, slice));
        // A limit changed while waiting counts from now, and this frame is paid for.
        if (auto rate = current(); rate != m_rate) {
            restart(rate, Clock::now());
            return !m_stop.stop_requested();
        }
    }
}

} // namespace lumbrin::http
