// A command's progress on standard error: a bar on a terminal, or a few plain lines for
// logs. Only the latest numbers from the events are kept; a drawing thread shows them a few
// times a second, so a flood of small frames costs nothing on the terminal. The bar only grows:
// a download that resumes after a retry never draws less than it has shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cli/progress.hpp"
#include "cli/rate_estimate.hpp"
#include "lib/command_table.hpp"
#include "lib/router.hpp"

namespace lumbrin::cli {

class ProgressDisplay final : public lib::EventSink {
  public:
    enum class Output { Terminal, Log };

    // Shows the progress events `progress` describes and ignores every other event.
    ProgressDisplay(Output output, const lib::ProgressDescriptor& progress);
    ~ProgressDisplay() override { stop(); }

    // The progress event ("update-progress") moves the bar; the retry event ("update-retrying",
    // {"seconds":4,"reason":"…"}) shows "retrying in 4 s (…)" on the status line until the
    // work moves again. The patch, resuming and superseded events each say their line once.
    void emit(std::string_view event, std::string payload_json) override;

    // Draws the final state and ends the drawing thread; safe to call twice.
    void stop();

  private:
    ProgressSnapshot snapshot(bool finished) const;
    void draw_loop();

    Output m_output;
    lib::ProgressDescriptor m_progress;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_started = false;
    bool m_changed = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_event;
    std::uint64_t m_downloaded = 0;
    // What an earlier run left, which the average at the end does not count as downloaded.
    std::uint64_t m_resumed_from = 0;
    // The speed shown while the download runs, read at each drawing turn.
    RateEstimate m_rate;
    std::optional<std::uint64_t> m_total;
    // The retry notice while the download waits to resume.
    std::optional<std::string> m_notice;
    std::thread m_thread; // last: starts once everything above exists
};

// Whether standard error is a terminal, for choosing the output.
bool stderr_is_terminal();

} // namespace lumbrin::cli
