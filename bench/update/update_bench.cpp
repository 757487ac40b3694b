// The whole `update` command of a game-like reference build against the local gate, in one run
// against the best tools chained in one shell command (`curl -s -o`, `openssl dgst -sha256`,
// `bsdtar -xf`) from the same server, each contender from a quiet disk (sync before it), timed
// without and with a final sync. Then fault runs: the connection cut at 50 % and at 90 %, and
// the launcher killed at 50 % and run again, counting the archive bytes the gate sent.
//
//   update_bench [--size MiB] [--runs N] [--work DIR] [--keep]
//
// Targets: update <= 0.6x the chain's time (medians); after a cut or a kill, bytes fetched
// <= 1.05x the archive; the update's peak resident size at most 16 MiB above that of the same
// launcher answering an update with nothing to do. Exit status 1 when a target is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devgate/devgate.hpp"
#include "support/game_tree.hpp"
#include "sys/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace devgate = lumbrin::devgate;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1024 * 1024;

struct Measured {
    double seconds = 0;
    double peak_rss_mib = 0;
    int status = -1;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> all_env(env);
    for (char** e = environ; *e; ++e)
        all_env.emplace_back(*e); // the first of a name wins for getenv
    auto pid = lumbrin::sys::spawn({
        .argv = argv,
        .lookup = lumbrin::sys::Lookup::SearchPath,
        .environment = std::move(all_env),
        .output = lumbrin::sys::Stream::null(),
        .error = lumbrin::sys::Stream::null(),
    });
    return pid ? *pid : -1;
}

// Waits for the child. Its peak resident size comes from the kernel's accounting, which also
// counts what the child shared with this process before it started its program: an upper
// bound, the same for every launcher run, so their differences stand.
Measured finish(pid_t pid, Clock::time_point start) {
    Measured m;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    m.seconds = seconds_since(start);
    m.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

Measured measure(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    auto start = Clock::now();
    pid_t pid = spawn(argv, env);
    if (pid < 0)
        return {};
    return finish(pid, start);
}

double timed_sync() {
    auto start = Clock::now();
    ::sync();
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Options {
    std::uint64_t size_mib = 1024;
    int runs = 3;
    fs::path work;
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--size")
            options.size_mib = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--work")
            options.work = value();
        else if (arg == "--keep")
            options.keep = true;
    }
    return options;
}

class Bench {
  public:
    Bench(fs::path work, devgate::DevGate& gate) : m_work(std::move(work)), m_gate(gate) {
        m_env = {"LUMBRIN_GATE_URL=" + gate.url(), "XDG_DATA_HOME=" + (m_work / "data").string()};
        m_managed = m_work / "data" / "com.tallowgaming.lumbrin-launcher";
    }

    const fs::path& managed() const { return m_managed; }

    // Nothing installed, nothing staged, a quiet disk.
    void reset() {
        std::error_code ignored;
        for (const char* name : {"versions", "tmp", "current.json"})
            fs::remove_all(m_managed / name, ignored);
        ::sync();
    }

    Measured update() { return measure({LUMBRIN_LAUNCHER_PATH, "invoke", "update"}, m_env); }

    pid_t start_update() { return spawn({LUMBRIN_LAUNCHER_PATH, "invoke", "update"}, m_env); }

    Measured chain(const std::string& url) {
        auto dir = m_work / "chain";
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::create_directories(dir / "out");
        ::sync();
        std::string zip = (dir / "game.zip").string();
        std::string command = "curl -s -o '" + zip + "' '" + url + "' && openssl dgst -sha256 '" +
                              zip + "' >/dev/null && bsdtar -xf '" + zip + "' -C '" +
                              (dir / "out").string() + "'";
        return measure({"sh", "-c", command});
    }

    // The bytes the gate sent for one run of `body`.
    template<typename F> std::uint64_t fetched(F&& body) {
        auto before = m_gate.file_bytes_sent();
        body();
        return m_gate.file_bytes_sent() - before;
    }

  private:
    fs::path m_work;
    devgate::DevGate& m_gate;
    std::vector<std::string> m_env;
    fs::path m_managed;
};

bool build_archive(const fs::path& archive, std::uint64_t size_mib) {
    if (fs::exists(archive))
        return true;
    auto tree = archive.parent_path() / "tree";
    std::fprintf(stderr, "building a %llu MiB game-like archive in %s\n",
                 static_cast<unsigned long long>(size_mib), archive.parent_path().c_str());
    fs::remove_all(tree);
    // About 70 % of the content survives compression; aim the archive at the size asked.
    lumbrin::bench::make_game_tree(tree, size_mib * mib * 10 / 7);
    std::string command = "cd '" + tree.string() + "' && zip -q -r -y '" + archive.string() + "' .";
    bool ok = std::system(command.c_str()) == 0;
    fs::remove_all(tree);
    return ok;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (options.work.empty()) {
        std::string pattern = (fs::temp_directory_path() / "update-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 2;
        }
        options.work = pattern;
    }
    fs::create_directories(options.work / "builds");
    auto archive = options.work / ("game-" + std::to_string(options.size_mib) + "m.zip");
    if (!build_archive(archive, options.size_mib)) {
        std::fprintf(stderr, "cannot build the reference archive\n");
        return 2;
    }
    auto served = options.work / "builds" / "Lumbrin-9.9.9.zip";
    std::error_code ignored;
    fs::remove(served, ignored);
    fs::create_hard_link(archive, served);
    std::uint64_t size = fs::file_size(served);

    devgate::Options gate_options;
    gate_options.builds_dir = options.work / "builds";
    gate_options.work_dir = options.work / "gate";
    fs::create_directories(gate_options.work_dir);
    auto started = devgate::DevGate::start(gate_options);
    if (!started) {
        std::fprintf(stderr, "devgate: %s\n", started.error().c_str());
        return 2;
    }
    auto& gate = **started;
    gate.add_invite_key("BENCH-KEY");
    Bench bench(options.work, gate);
    fs::create_directories(bench.managed());
    std::ofstream(bench.managed() / "invite_key") << "BENCH-KEY\n";
    std::string url = gate.file_url("Lumbrin-9.9.9.zip");

    std::printf("archive: %.1f MiB\n", static_cast<double>(size) / mib);
    std::vector<double> ours, ours_synced, chain, chain_synced, ours_rss;
    bool ok = true;
    for (int run = 0; run < options.runs && ok; ++run) {
        bench.reset();
        auto m = bench.update();
        double sync_after = timed_sync();
        if (m.status != 0) {
            std::fprintf(stderr, "update failed (%d)\n", m.status);
            ok = false;
            break;
        }
        ours.push_back(m.seconds);
        ours_synced.push_back(m.seconds + sync_after);
        ours_rss.push_back(m.peak_rss_mib);

        auto c = bench.chain(url);
        double chain_sync = timed_sync();
        if (c.status != 0) {
            std::fprintf(stderr, "the tools chain failed (%d)\n", c.status);
            ok = false;
            break;
        }
        chain.push_back(c.seconds);
        chain_synced.push_back(c.seconds + chain_sync);
        std::printf("run %d: update %.2f s (+sync %.2f s), chain %.2f s (+sync %.2f s)\n", run + 1,
                    m.seconds, m.seconds + sync_after, c.seconds, c.seconds + chain_sync);
    }
    if (!ok)
        return 2;
    // The same launcher answering an update with nothing to do: the build is installed.
    auto idle = bench.update();
    double peak = *std::max_element(ours_rss.begin(), ours_rss.end());

    // Faults: a cut at 50 % and at 90 % (the update resumes by itself), and a kill at 50 %.
    struct Fault {
        const char* name;
        std::uint64_t fetched = 0;
        double seconds = 0;
        bool installed = false;
    };
    std::vector<Fault> faults;
    for (double at : {0.5, 0.9}) {
        bench.reset();
        Fault fault{at == 0.5 ? "cut at 50 %" : "cut at 90 %"};
        gate.queue_file_faults(
            {devgate::FileFault::cut(static_cast<std::uint64_t>(static_cast<double>(size) * at))});
        fault.fetched = bench.fetched([&] {
            auto m = bench.update();
            fault.seconds = m.seconds;
            fault.installed = m.status == 0;
        });
        faults.push_back(fault);
    }
    {
        bench.reset();
        Fault fault{"killed at 50 %, run again"};
        gate.queue_file_faults({devgate::FileFault::stall(size / 2)});
        fault.fetched = bench.fetched([&] {
            auto before = gate.file_bytes_sent();
            pid_t pid = bench.start_update();
            auto deadline = Clock::now() + 300s;
            while (gate.file_bytes_sent() - before < size / 2 && Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(200ms); // the last bytes reach its disk
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            auto m = bench.update();
            fault.seconds = m.seconds;
            fault.installed = m.status == 0;
        });
        faults.push_back(fault);
    }

    double ratio = median(ours) / median(chain);
    double ratio_synced = median(ours_synced) / median(chain_synced);
    double added = peak - idle.peak_rss_mib;
    bool met = ratio <= 0.6 && added <= 16;
    std::printf("\nupdate (median of %d): %.2f s; with final sync %.2f s\n", options.runs,
                median(ours), median(ours_synced));
    std::printf("curl + openssl dgst + bsdtar (median): %.2f s; with final sync %.2f s\n",
                median(chain), median(chain_synced));
    std::printf("ratio: %.2fx the chain's time (target <= 0.60): %s\n", ratio,
                verdict(ratio <= 0.6));
    std::printf("ratio with final sync: %.2fx\n", ratio_synced);
    std::printf("peak RSS: update %.1f MiB, same launcher with nothing to do %.1f MiB, added %.1f "
                "MiB (target <= 16): %s\n",
                peak, idle.peak_rss_mib, added, verdict(added <= 16));
    for (const auto& fault : faults) {
        double fetched_ratio = static_cast<double>(fault.fetched) / static_cast<double>(size);
        bool fault_met = fault.installed && fetched_ratio <= 1.05;
        met = met && fault_met;
        std::printf("%s: %s in %.2f s, fetched %.1f MiB = %.3fx the archive (target <= 1.05): %s\n",
                    fault.name, fault.installed ? "installed" : "FAILED", fault.seconds,
                    static_cast<double>(fault.fetched) / mib, fetched_ratio, verdict(fault_met));
    }
    if (!options.keep)
        fs::remove_all(options.work, ignored);
    return met ? 0 : 1;
}
