// limit_bench [--size MiB] [--work DIR]
//
// The download's speed limit against the local gate on 127.0.0.1, in-process through
// download_to_tmp with the limit read from a settings file (SettingsWatch), as the launcher
// reads it:
//   - limits of 1, 5 and 20 MiB/s: the average rate over each whole 10 s window of the transfer
//     (the whole transfer when it is shorter), target within ±10 % of the limit;
//   - the settings file changed from 5 to 20 MiB/s mid-download: how long until the rate over
//     the next half second is at least 90 % of the new limit, target <= 1 s;
//   - a pause (the stop a Pause requests) at 5 MiB/s: how long until the download returns and
//     until the gate stops sending, target <= 1 s each;
//   - a resume after that pause by a fresh download (nothing kept in memory, as after a
//     restart): the bytes the gate sent again that were already on disk, target <= 1 MiB.
// Every figure is printed with the CPU. Exit status 1 when a target is missed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devgate/devgate.hpp"
#include "fetch/download.hpp"
#include "lib/settings.hpp"
#include "support/machine.hpp"
#include "support/reference_bytes.hpp"
#include "sys/stop.hpp"

namespace {

namespace fs = std::filesystem;
namespace devgate = lumbrin::devgate;
namespace fetch = lumbrin::fetch;
namespace lib = lumbrin::lib;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1024 * 1024;
constexpr double window_s = 10.0;

// Starts true and can only turn false. It is cleared by verdict, or directly where a scenario
// can't be measured, and decides the exit status.
bool all_met = true;

// Has a side effect besides choosing the word: one false result marks the whole run as missed. It
// belongs in the output of figures that have a target, not in purely informative ones.
const char* verdict(bool met) {
    all_met = all_met && met;
    return met ? "met" : "MISSED";
}

// Bytes on disk over time, as the progress callback saw them.
class Trace {
  public:
    // The time is taken while the lock is held, so samples are stored in time order even if calls
    // overlap. The early break in at() depends on that order.
    void add(std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        m_samples.push_back({Clock::now(), bytes});
    }
    // The bytes on disk at `when`: the last sample at or before it.
    std::uint64_t at(Clock::time_point when) const {
        // With samples of 100 bytes at 1.0 s and 300 bytes at 2.0 s, asking for 1.5 s gives 100,
        // for 2.0 s or later 300, and before 1.0 s the starting count. Nothing is interpolated, so
        // a rate is only as fine as the callbacks are frequent.
        std::lock_guard lock(m_mutex);
        std::uint64_t bytes = m_first_bytes;
        for (const auto& sample : m_samples) {
            if (sample.when > when)
                break;
            bytes = sample.bytes;
        }
        return bytes;
    }
    // Empty until the first progress callback. The scenarios poll it from another thread to learn
    // that the transfer is under way.
    std::optional<Clock::time_point> first() const {
        std::lock_guard lock(m_mutex);
        return m_samples.empty() ? std::nullopt : std::optional(m_samples.front().when);
    }
    std::optional<Clock::time_point> last() const {
        std::lock_guard lock(m_mutex);
        return m_samples.empty() ? std::nullopt : std::optional(m_samples.back().when);
    }
    std::uint64_t bytes() const {
        std::lock_guard lock(m_mutex);
        return m_samples.empty() ? m_first_bytes : m_samples.back().bytes;
    }
    // Hands back a copy, so the caller can call at() for each time; at() takes the same
    // non-recursive mutex and would deadlock if it were still held.
    std::vector<Clock::time_point> times_after(Clock::time_point from) const {
        std::lock_guard lock(m_mutex);
        std::vector<Clock::time_point> times;
        for (const auto& sample : m_samples) {
            if (sample.when >= from)
                times.push_back(sample.when);
        }
        return times;
    }
    // Takes no lock, so call it before the trace is handed to a download.
    void start_at(std::uint64_t bytes) { m_first_bytes = bytes; }

  private:
    struct Sample {
        Clock::time_point when;
        std::uint64_t bytes;
    };
    // Mutable because the const readers lock it too: the download adds samples while another
    // thread reads them.
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
    std::uint64_t m_first_bytes = 0;
};

// 52428800 bytes in 10 s are 50 MiB in 10 s, which gives 5.0.
double mib_per_s(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / static_cast<double>(mib) / seconds;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What the scenarios share. The gate pointer doesn't own anything: main keeps the gate alive until
// they have all returned.
struct Bench {
    fs::path managed;
    std::string url;
    fetch::ArchiveSpec spec;
    devgate::DevGate* gate = nullptr;

    fs::path settings() const { return managed / "settings.json"; }
    // May be called while a download is running, which is how a change of limit reaches it. An
    // empty limit stands for no limit. A failed write is printed but doesn't stop the scenario.
    void set_limit(std::optional<std::uint64_t> limit) const {
        if (auto written = lib::write_settings(settings(), {limit}); !written)
            std::fprintf(stderr, "%s\n", written.error().c_str());
    }
    // Removes what an earlier download staged, so that the next one begins at zero. The resume at
    // the end of pause_and_resume leaves this call out on purpose, since it needs the partial
    // file.
    void clear_staging() const {
        std::error_code ignored;
        fs::remove_all(managed / "tmp", ignored);
    }

    // One download with the settings file's limit; `during` runs beside it.
    fetch::DownloadResult download(Trace& trace, lumbrin::sys::StopToken stop = {}) const {
        // Each download gets a watch of its own, so no settings state passes from one to the next.
        // The limit callback holds a shared pointer to it, which keeps it alive as long as any
        // copy of the callback exists.
        auto watch = std::make_shared<lib::SettingsWatch>(settings());
        fetch::FetchOptions options;
        options.staging = managed / "tmp";
        options.install_dir = managed;
        options.stop = stop;
        options.limit = [watch] { return watch->download_limit(); };
        // Captures the trace by reference, so the caller's trace must outlive the download.
        options.progress = [&trace](std::uint64_t n, std::optional<std::uint64_t>) {
            trace.add(n);
        };
        return fetch::download_to_tmp("Lumbrin-9.0.0.zip", url, spec, options);
    }
};

// Runs `work` on a thread while `during` runs here; joined before it returns.
template<typename Work, typename During> void beside(Work work, During during) {
    std::thread thread(work);
    during();
    // The join also makes the thread's writes visible here, so callers can read plain variables
    // that it set, such as result and returned, without a lock once beside() is back.
    thread.join();
}

// Runs one download for each limit, starting from empty staging, and judges the recorded trace
// afterwards, window by window.
void limits(const Bench& bench) {
    std::printf("\n-- steady limits (10 s windows from the first byte)\n");
    for (std::uint64_t limit_mib : {1, 5, 20}) {
        bench.clear_staging();
        bench.set_limit(limit_mib * mib);
        Trace trace;
        lumbrin::sys::StopSource stop;
        // At 1 MiB/s the 64 MiB would take a minute: two windows tell as much.
        const double longest = limit_mib == 1 ? 2 * window_s + 0.5 : 1e9;
        std::optional<fetch::DownloadResult> result;
        // Lets the waiting side end as soon as the download returns. It is atomic because the two
        // threads use it at the same time.
        std::atomic<bool> done = false;
        beside(
            [&] {
                result = bench.download(trace, stop.token());
                done = true;
            },
            [&] {
                auto start = Clock::now();
                // For 1 MiB/s the wait ends after 2 * 10 + 0.5 = 20.5 s. The extra half second
                // allows for the delay before the first byte, because windows count from there and
                // not from this start. For the other limits 1e9 seconds means waiting for the
                // download to finish.
                while (!done && seconds(Clock::now() - start) < longest)
                    std::this_thread::sleep_for(50ms);
                stop.request_stop();
            });
        auto first = trace.first();
        if (!first) {
            std::printf("%2llu MiB/s: no byte came\n", static_cast<unsigned long long>(limit_mib));
            all_met = false;
            continue;
        }
        auto end = *trace.last();
        double span = seconds(end - *first);
        // Truncates, so only full windows count. With the default 64 MiB, 5 MiB/s takes about 12.8
        // s and gives one window, the last 2.8 s going unjudged; 20 MiB/s takes about 3.2 s and
        // gives none.
        int windows = static_cast<int>(span / window_s);
        const double target = static_cast<double>(limit_mib);
        auto report = [&](const char* label, Clock::time_point from, Clock::time_point to) {
            // Both ends are read from the trace, so bytes already reported by the first sample are
            // not credited to the first window. At a limit of 5, a rate of 5.2 is +4.0 % and met,
            // while 4.4 is -12.0 % and missed.
            double rate = mib_per_s(trace.at(to) - trace.at(from), seconds(to - from));
            double off = (rate - target) / target * 100;
            std::printf("%2llu MiB/s: %s %.2f MiB/s (%+.1f %%, target within ±10 %%): %s\n",
                        static_cast<unsigned long long>(limit_mib), label, rate, off,
                        verdict(std::abs(off) <= 10));
        };
        for (int w = 0; w < windows; ++w) {
            char label[64];
            std::snprintf(label, sizeof label, "window %d (%2.0f-%2.0f s)", w + 1, w * window_s,
                          (w + 1) * window_s);
            // Fractional seconds don't convert implicitly to the clock's integer ticks, hence the
            // cast. For w = 1 the window runs from 10 s to 20 s after the first byte.
            auto from = *first + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(w * window_s));
            report(label, from,
                   from + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(window_s)));
        }
        // Too short for one window, so the average from first to last sample is judged instead.
        if (windows == 0) {
            char label[64];
            std::snprintf(label, sizeof label, "whole transfer (%.1f s, shorter than a window)",
                          span);
            report(label, *first, end);
        }
    }
}

void change(const Bench& bench) {
    std::printf("\n-- 5 -> 20 MiB/s through the settings file, 3 s into the download\n");
    bench.clear_staging();
    bench.set_limit(5 * mib);
    Trace trace;
    Clock::time_point changed;
    std::optional<fetch::DownloadResult> result;
    beside([&] { result = bench.download(trace); },
           [&] {
               while (!trace.first())
                   std::this_thread::sleep_for(5ms);
               // Three seconds leave a full 2 s of steady rate to measure before the change. At 5
               // MiB/s about 15 of the default 64 MiB are gone by then, and the remaining 49 last
               // about 2.5 s at 20 MiB/s, enough for the figures taken up to 2 s after the change.
               // A much smaller --size would end too early for them.
               std::this_thread::sleep_for(3s);
               // Taken before the file is written, so the time to write it and to notice it both
               // count towards the delay.
               changed = Clock::now();
               bench.set_limit(20 * mib);
           });
    if (!result || !*result) {
        std::printf("the download failed: %s\n",
                    result ? (*result).error().error.text().c_str() : "?");
        all_met = false;
        return;
    }
    double before = mib_per_s(trace.at(changed) - trace.at(changed - 2s), 2.0);
    // The first moment after the change from which the next half second runs at >= 90 % of
    // the new limit.
    std::optional<double> reached;
    const auto half = std::chrono::duration_cast<Clock::duration>(500ms);
    // Only sample times are tried as starting points. The search ends once the half second would
    // reach past the last sample, because at() stays flat from there and the rate would come out
    // too low.
    for (auto when : trace.times_after(changed)) {
        if (when + half > *trace.last())
            break;
        // The threshold is 18 MiB/s, so at least 9 MiB have to arrive within the half second.
        if (mib_per_s(trace.at(when + half) - trace.at(when), 0.5) >= 0.9 * 20) {
            // Measured to the start of the fast half second, not to its end.
            reached = seconds(when - changed);
            break;
        }
    }
    // Printed for information only; no verdict depends on it.
    double after = mib_per_s(trace.at(changed + 2s) - trace.at(changed + 1s), 1.0);
    std::printf("rate in the 2 s before the change: %.2f MiB/s\n", before);
    std::printf("rate from 1 s to 2 s after the change: %.2f MiB/s\n", after);
    if (reached)
        std::printf("new rate reached %.2f s after the change (target <= 1 s): %s\n", *reached,
                    verdict(*reached <= 1.0));
    else
        std::printf("new rate never reached: %s\n", verdict(false));
}

void pause_and_resume(const Bench& bench) {
    std::printf("\n-- pause at 5 MiB/s, 4 s in; then a fresh download resumes\n");
    bench.clear_staging();
    bench.set_limit(5 * mib);
    Trace trace;
    lumbrin::sys::StopSource stop;
    Clock::time_point paused;
    Clock::time_point returned;
    std::optional<fetch::DownloadResult> result;
    // The gate's count runs on across scenarios, so what one transfer sent is found as a
    // difference from a reading taken before it.
    const auto sent_before = bench.gate->file_bytes_sent();
    beside(
        [&] {
            result = bench.download(trace, stop.token());
            returned = Clock::now();
        },
        [&] {
            while (!trace.first())
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(4s);
            // Taken before the stop is requested, so both delays include the request itself.
            paused = Clock::now();
            stop.request_stop();
        });
    // The gate has stopped once its count stays still for half a second.
    auto last_sent = bench.gate->file_bytes_sent();
    // Set only after the download has returned. A gate that went quiet earlier is therefore timed
    // at this moment, which makes the printed figure an upper bound.
    auto last_change = Clock::now();
    // Each change of the count restarts the half second of waiting. The time kept is that of the
    // last change seen, to within the 5 ms polling step, so the quiet wait itself isn't added to
    // the result.
    while (Clock::now() - last_change < 500ms) {
        std::this_thread::sleep_for(5ms);
        auto sent = bench.gate->file_bytes_sent();
        if (sent != last_sent) {
            last_sent = sent;
            last_change = Clock::now();
        }
    }
    // Needs a result that is an error of the cancelled kind. A download that completed before the
    // pause, or failed for another reason, misses the target however quickly it returned.
    bool cancelled = result && !*result && (*result).error().cancelled();
    std::printf("download answered %s %.3f s after the pause (target <= 1 s): %s\n",
                cancelled ? "Cancelled" : "something else", seconds(returned - paused),
                verdict(cancelled && returned - paused <= 1s));
    double gate_stopped = std::max(0.0, seconds(last_change - paused));
    std::printf("the gate sent its last byte %.3f s after the pause (target <= 1 s): %s\n",
                gate_stopped, verdict(gate_stopped <= 1.0));
    // Read before the resume, which works in the same staging directory. It is the baseline for
    // how much is still missing.
    const auto on_disk = fs::file_size(bench.managed / "tmp" / "Lumbrin-9.0.0.zip");
    std::printf("on disk at the pause: %.1f MiB; sent by the gate: %.1f MiB\n",
                static_cast<double>(on_disk) / mib,
                static_cast<double>(last_sent - sent_before) / mib);

    // After a restart only the disk remains: a fresh download, unlimited.
    bench.set_limit(std::nullopt);
    // A fresh baseline, so the bytes sent before the pause don't count towards the resume.
    const auto sent_at_resume = bench.gate->file_bytes_sent();
    Trace resumed;
    resumed.start_at(on_disk);
    // A new call with a new settings watch and no stop token; it shares only the managed directory
    // and its staged file with the paused one.
    auto again = bench.download(resumed);
    const auto sent = bench.gate->file_bytes_sent() - sent_at_resume;
    if (!again) {
        std::printf("the resume failed: %s\n", again.error().error.text().c_str());
        all_met = false;
        return;
    }
    const std::uint64_t rest = bench.spec.size - on_disk;
    // With 20 of 64 MiB on disk, 44 are missing; if the gate sends 44.5, then 0.5 MiB came twice
    // and the target is met. The comparison comes first because the values are unsigned and a
    // smaller sent would wrap around to a huge number.
    const std::uint64_t refetched = sent > rest ? sent - rest : 0;
    std::printf("resume fetched %.1f MiB for the %.1f MiB missing; already on disk and fetched "
                "again: %.3f MiB (target <= 1 MiB): %s\n",
                static_cast<double>(sent) / mib, static_cast<double>(rest) / mib,
                static_cast<double>(refetched) / mib, verdict(refetched <= mib));
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 64;
    std::optional<fs::path> work_dir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given last without its value fails this test and ends in the usage message,
        // with status 2 rather than the 1 of a failed run or missed target.
        if (arg == "--size" && i + 1 < argc)
            size_mib = std::stoull(argv[++i]);
        else if (arg == "--work" && i + 1 < argc)
            work_dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: limit_bench [--size MiB] [--work DIR]\n");
            return 2;
        }
    }
    const fs::path work = work_dir ? *work_dir : fs::temp_directory_path() / "lumbrin-limit-bench";
    std::error_code ignored;
    // The whole directory is deleted here and again at the end, also when it was named by --work,
    // so it must hold nothing worth keeping.
    fs::remove_all(work, ignored);
    fs::create_directories(work / "managed");
    fs::create_directories(work / "gate");
    const fs::path zip = work / "Lumbrin-9.0.0.zip";
    if (!lumbrin::bench::write_reference_bytes(zip, size_mib * mib)) {
        std::fprintf(stderr, "cannot write the archive\n");
        return 1;
    }
    devgate::Options options;
    options.work_dir = work / "gate";
    auto started = devgate::DevGate::start(options);
    if (!started) {
        std::fprintf(stderr, "devgate: %s\n", started.error().c_str());
        return 1;
    }
    // A reference into started, which therefore has to stay in scope until the last scenario is
    // done.
    auto& gate = **started;
    auto build = gate.add_build("9.0.0", zip);
    if (!build) {
        std::fprintf(stderr, "devgate: %s\n", build.error().c_str());
        return 1;
    }
    // Digest and size come from the build the gate registered, so downloads are checked against
    // what it serves.
    Bench bench{work / "managed",
                gate.file_url("Lumbrin-9.0.0.zip"),
                {"9.0.0", build->sha256, build->size},
                &gate};

    std::printf("CPU: %s\n", lumbrin::bench::cpu_model().c_str());
    std::printf("archive: %llu MiB from devgate at %s\n", static_cast<unsigned long long>(size_mib),
                gate.url().c_str());
    // Each scenario clears the staging directory and writes its own limit first, so none depends
    // on what the one before left behind.
    limits(bench);
    change(bench);
    pause_and_resume(bench);
    std::printf("\nCPU: %s; all targets %s\n", lumbrin::bench::cpu_model().c_str(),
                all_met ? "met" : "NOT met");
    fs::remove_all(work, ignored);
    return all_met ? 0 : 1;
}
