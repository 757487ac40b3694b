// Keeping a transfer under a speed limit where its bytes are received: the receiver's on_data
// waits after a frame until the bytes so far fit the limit. While it waits, curl reads nothing,
// so the socket's buffer fills and the sender slows down to the same rate; no byte is dropped
// and nothing is asked for again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "sys/stop.hpp"

namespace lumbrin::http {

// The most bytes per second a transfer may receive now; none (or an empty function) for no
// limit. Asked after every frame and between the short waits: keep it cheap.
using RateLimit = std::function<std::optional<std::uint64_t>()>;

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(RateLimit limit, sys::StopToken stop = {});

    // After `bytes` were received: waits, in slices of at most `slice`, until the bytes
    // received since the limit last changed are no more than the limit allows for the time
    // passed. False as soon as a stop is requested while waiting. A new limit counts from the
    // moment it is seen, so a raised limit applies at once and a lowered one owes nothing.
    bool received(std::size_t bytes);

    // The longest single wait: a stop, or a new limit, is seen within about this long.
    static constexpr std::chrono::milliseconds slice{100};
    // The most unused allowance a slow stretch of the line may build up, so that a line that
    // recovers does not burst far past the limit.
    static constexpr std::chrono::milliseconds max_credit{500};

  private:
    std::optional<std::uint64_t> current() const;
    void restart(std::optional<std::uint64_t> rate, Clock::time_point now);
    Clock::time_point due() const;

    RateLimit m_limit;
    sys::StopToken m_stop;
    std::optional<std::uint64_t> m_rate;
    Clock::time_point m_since;
    std::uint64_t m_bytes = 0;
};

} // namespace lumbrin::http
