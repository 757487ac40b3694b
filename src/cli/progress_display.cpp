#include "cli/progress_display.hpp"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/output.hpp"
#include "text/quote.hpp"
#include "json/json.hpp"

namespace lumbrin::cli {

namespace {

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

ProgressDisplay::ProgressDisplay(Output output, const lib::ProgressDescriptor& progress)
    : m_output(output), m_progress(progress), m_thread([this] { draw_loop(); }) {}

void ProgressDisplay::emit(std::string_view event, std::string payload_json) {
    const bool retrying = !m_progress.retry_event.empty() && event == m_progress.retry_event;
    const bool patching = !m_progress.patch_event.empty() && event == m_progress.patch_event;
    const bool resuming = !m_progress.resuming_event.empty() && event == m_progress.resuming_event;
    const bool superseded =
        !m_progress.superseded_event.empty() && event == m_progress.superseded_event;
    if (event != m_progress.event && !retrying && !patching && !resuming && !superseded)
        return;
    auto payload = json::parse(payload_json);
    if (!payload || !payload->is_object())
        return;
    if (patching) {
        err_lines().write(patch_notice(payload->value("download", std::uint64_t{0}),
                                       payload->value("size", std::uint64_t{0})));
        return;
    }
    if (superseded) {
        err_lines().write(superseded_notice(payload->value("version", std::string("?"))));
        return;
    }
    if (resuming) {
        auto bytes = payload->value("bytes", std::uint64_t{0});
        err_lines().write(resuming_notice(bytes, payload->value("total", std::uint64_t{0})));
        std::lock_guard lock(m_mutex);
        m_resumed_from = bytes;
        return;
    }
    std::lock_guard lock(m_mutex);
    m_changed = true;
    if (retrying) {
        m_notice = retry_notice(payload->value("seconds", std::uint64_t{0}),
                                payload->value("reason", std::string()));
        return;
    }
    if (!m_started) {
        m_started = true;
        m_start = std::chrono::steady_clock::now();
    }
    m_last_event = std::chrono::steady_clock::now();
    auto downloaded = payload->value("downloaded", std::uint64_t{0});
    // A resumed download counts from what is on disk, a restarted one from zero again: either
    // way the bar stays where it was until the count passes it.
    if (downloaded > m_downloaded) {
        m_downloaded = downloaded;
        m_notice.reset();
    }
    auto total = payload->find("total");
    m_total = total != payload->end() && total->is_number_unsigned()
                  ? std::optional(total->get<std::uint64_t>())
                  : std::nullopt;
}

void ProgressDisplay::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

// While the download runs the speed is the smoothed one, stalls included; the final line
// measures this run's download alone: not the installation that follows it, nor the bytes an
// earlier run left.
ProgressSnapshot ProgressDisplay::snapshot(bool finished) const {
    ProgressSnapshot snap;
    snap.downloaded = m_downloaded;
    snap.total = m_total;
    snap.notice = m_notice;
    snap.elapsed = (finished ? m_last_event : std::chrono::steady_clock::now()) - m_start;
    if (!finished)
        snap.rate = m_rate.rate().value_or(0);
    else if (snap.elapsed.count() > 0.05 && m_downloaded > m_resumed_from)
        snap.rate = static_cast<double>(m_downloaded - m_resumed_from) / snap.elapsed.count();
    return snap;
}

void ProgressDisplay::draw_loop() {
    using namespace std::chrono_literals;
    int next_quarter = 1;
    auto last_plain = std::chrono::steady_clock::now();
    std::optional<std::string> last_notice;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, 200ms, [&] { return m_stopping; });
        bool finishing = m_stopping;
        if (m_started)
            m_rate.observe(std::chrono::steady_clock::now(), m_downloaded);
        if ((m_started || m_notice) && (m_changed || finishing)) {
            m_changed = false;
            auto snap = snapshot(finishing);
            if (m_output == Output::Terminal) {
                // The bar may carry a retry's reason: escaped like every line, around the two
                // controls the bar itself needs.
                err_lines().write_raw(
                    "\r" + text::escape_controls(render_bar(snap, terminal_width() - 1)) +
                    "\x1b[K" + (finishing ? "\n" : ""));
            } else {
                // A few lines for logs: each quarter when the size is known, otherwise every
                // ten seconds, each retry notice once, and the final count.
                bool due = false;
                if (snap.notice && snap.notice != last_notice)
                    err_lines().write(*snap.notice);
                last_notice = snap.notice;
                if (snap.total && *snap.total > 0) {
                    while (next_quarter < 4 &&
                           snap.downloaded * 4 >= *snap.total * std::uint64_t(next_quarter)) {
                        ++next_quarter;
                        due = true;
                    }
                } else if (std::chrono::steady_clock::now() - last_plain >= 10s) {
                    due = true;
                }
                if (m_started && (due || finishing)) {
                    last_plain = std::chrono::steady_clock::now();
                    err_lines().write(render_plain(snap, m_progress.verb));
                }
            }
        }
        if (finishing)
            return;
    }
}

} // namespace lumbrin::cli
