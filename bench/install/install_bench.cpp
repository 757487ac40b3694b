// Measures the installer's two heavy steps on a game-like archive against the best tools on
// the same files, in one run, at several sizes: verify_sha256 against `openssl speed -evp
// sha256 -bytes 65536`, and extraction with one and with two workers against `bsdtar -xf`. Each
// measured step runs in a child process of its own so that its time and peak resident set size are
// its own. Times are CPU times (best of --runs), which a machine shared with other work disturbs
// far less than wall time; wall times are printed beside them.
//
//   install_bench [--work DIR] [--sizes MiB,MiB,...] [--runs N] [--keep]
//
// Targets: hashing >= 0.85x openssl's throughput, extraction by one worker <= 1.2x bsdtar's
// CPU time, peak RSS under 32 MiB and flat between the sizes. Two workers' wall time is printed
// against one worker's and bsdtar's. Exit status 1 when a target is missed.
#include "install/package.hpp"
#include "support/game_tree.hpp"
#include "sys/pipe.hpp"
#include "sys/process.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumbrin::bench::make_game_tree;
using lumbrin::disk::verify_sha256;
using lumbrin::install::unpack_archive;
using lumbrin::zip::ZipArchive;

constexpr std::uint64_t mib = 1024 * 1024;

struct Measured {
    double seconds = 0;      // wall clock
    double cpu_seconds = 0;  // user + system time of the child
    double user_seconds = 0; // user time alone, the basis of openssl speed's figures
    double peak_rss_mib = 0;
    int status = -1;
    std::string output;
};

// Runs argv (PATH lookup, in `cwd` when given) with stdout captured, and reports wall time and the
// child's peak RSS.
Measured measure(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
    auto ends = lumbrin::sys::make_pipe();
    if (!ends)
        return {};
    auto start = std::chrono::steady_clock::now();
    auto pid = lumbrin::sys::spawn({
        .argv = argv,
        .lookup = lumbrin::sys::Lookup::SearchPath,
        .working_dir = cwd,
        .output = lumbrin::sys::Stream::descriptor(ends->write_end.get()),
    });
    ends->write_end.reset();
    Measured result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends->read_end.get(), buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ends->read_end.reset();
    if (!pid) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(),
                     pid.error().message().c_str());
        return result;
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(*pid, &status, 0, &usage);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto as_seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    result.user_seconds = as_seconds(usage.ru_utime);
    result.cpu_seconds = result.user_seconds + as_seconds(usage.ru_stime);
    // The kernel folds the parent's resident set into a spawned child's maximum, so our own
    // children report their peak themselves; other tools' figures are upper bounds.
    result.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (auto at = result.output.find("peak-rss-kib "); at != std::string::npos)
        result.peak_rss_mib = std::strtod(result.output.c_str() + at + 13, nullptr) / 1024.0;
    if (auto at = result.output.find("hash-times "); at != std::string::npos) {
        char* end = result.output.data() + at + 11;
        result.user_seconds = std::strtod(end, &end);
        result.cpu_seconds = std::strtod(end, &end);
        result.seconds = std::strtod(end, &end);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

Measured run_checked(const std::vector<std::string>& argv) {
    auto m = measure(argv);
    if (m.status != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), m.status, m.output.c_str());
        std::exit(2);
    }
    return m;
}

// The best of several runs (least CPU time), with the largest peak RSS seen.
class Best {
  public:
    void add(const Measured& m) {
        m_rss = std::max(m_rss, m.peak_rss_mib);
        if (!m_any || m.cpu_seconds < m_best.cpu_seconds)
            m_best = m;
        m_any = true;
    }
    Measured result() const {
        auto best = m_best;
        best.peak_rss_mib = m_rss;
        return best;
    }

  private:
    Measured m_best;
    double m_rss = 0;
    bool m_any = false;
};

// This process's own peak resident set size, from the kernel's accounting of its address space.
void print_own_peak_rss() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::printf("peak-rss-kib %ld\n", std::strtol(line + 6, nullptr, 10));
    }
    std::fclose(status);
}

struct Times {
    double user, cpu, wall;
};

Times times_now() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto as_seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    double user = as_seconds(usage.ru_utime);
    return {
        user, user + as_seconds(usage.ru_stime),
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

int child_hash(const char* path) {
    // Timed around the calls alone: openssl speed's figure leaves out starting the program
    // and loading libcrypto too. A small file is hashed again until about 1 GiB has passed,
    // so the kernel's coarse CPU accounting stays small against the total; the times are
    // per pass. A wrong expectation makes the installer report the digest it computed.
    auto size = std::max<std::uintmax_t>(fs::file_size(path), 1);
    auto passes = std::max<std::uintmax_t>(1, (1024 * mib + size - 1) / size);
    auto before = times_now();
    auto result = verify_sha256(path, "");
    for (std::uintmax_t i = 1; i < passes; ++i)
        result = verify_sha256(path, "");
    auto after = times_now();
    auto per_pass = static_cast<double>(passes);
    std::printf("hash-times %.6f %.6f %.6f\n", (after.user - before.user) / per_pass,
                (after.cpu - before.cpu) / per_pass, (after.wall - before.wall) / per_pass);
    if (result || result.error().kind() != lumbrin::disk::InstallError::Kind::Sha256Mismatch) {
        std::fprintf(stderr, "%s\n", result ? "unexpected match" : result.error().text().c_str());
        return 1;
    }
    auto text = result.error().text();
    std::printf("%s\n", text.substr(text.size() - 64).c_str());
    print_own_peak_rss();
    return 0;
}

int child_extract(const char* archive, const char* destination, unsigned workers) {
    auto opened = ZipArchive::open(archive);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    fs::create_directories(destination);
    auto extracted = unpack_archive(*opened, destination, {workers, {}});
    if (!extracted) {
        std::fprintf(stderr, "%s\n", extracted.error().text().c_str());
        return 1;
    }
    print_own_peak_rss();
    return 0;
}

double openssl_speed_bytes_per_second() {
    auto m = measure({"openssl", "speed", "-evp", "sha256", "-bytes", "65536", "-seconds", "3"});
    auto at = m.output.rfind("sha256");
    if (m.status != 0 || at == std::string::npos)
        return 0;
    auto text = m.output.substr(at + 6);
    auto start = text.find_first_not_of(' ');
    double thousands = std::strtod(text.c_str() + start, nullptr);
    return thousands * 1000;
}

struct SizeResult {
    std::uint64_t archive_bytes = 0;
    std::size_t entries = 0;
    Measured hash, bsdtar, extract, extract_two;
};

std::string self_path() {
    return fs::read_symlink("/proc/self/exe").string();
}

SizeResult run_size(const fs::path& work, std::uint64_t size_mib, int runs, bool keep) {
    auto base = work / ("game-" + std::to_string(size_mib) + "m");
    auto tree_dir = base / "tree";
    auto archive = base / "game.zip";
    SizeResult result;
    if (!fs::exists(archive)) {
        std::fprintf(stderr, "building a %llu MiB game-like archive in %s\n",
                     static_cast<unsigned long long>(size_mib), base.c_str());
        fs::remove_all(base);
        // About 70 % of the content survives compression; aim the archive at the size asked.
        make_game_tree(tree_dir, size_mib * mib * 10 / 7);
        auto zipped = measure({"zip", "-q", "-r", "-y", archive.string(), "."}, tree_dir);
        if (zipped.status != 0) {
            std::fprintf(stderr, "zip failed\n");
            std::exit(2);
        }
        fs::remove_all(tree_dir);
    }
    result.archive_bytes = fs::file_size(archive);
    if (auto opened = ZipArchive::open(archive); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        std::exit(2);
    }

    // Warm the page cache so every contender reads the archive from memory.
    if (FILE* file = std::fopen(archive.c_str(), "rb")) {
        std::vector<char> buffer(mib);
        while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
        }
        std::fclose(file);
    }
    Best hash;
    for (int i = 0; i < runs; ++i)
        hash.add(run_checked({self_path(), "--child-hash", archive.string()}));
    result.hash = hash.result();

    // The two extractors take turns, each into an empty directory after the previous run's
    // files have reached the disk, so neither pays for the other's write-back.
    auto out = base / "out";
    auto clear = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
        if (int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    };
    Best bsdtar, extract, extract_two;
    for (int i = 0; i < runs; ++i) {
        clear();
        bsdtar.add(run_checked({"bsdtar", "-xf", archive.string(), "-C", out.string()}));
        if (i == 0) {
            for (auto it = fs::recursive_directory_iterator(out);
                 it != fs::recursive_directory_iterator(); ++it)
                result.entries += it->is_regular_file() ? 1 : 0;
        }
        clear();
        extract.add(
            run_checked({self_path(), "--child-extract", archive.string(), out.string(), "1"}));
        clear();
        extract_two.add(
            run_checked({self_path(), "--child-extract", archive.string(), out.string(), "2"}));
    }
    result.extract_two = extract_two.result();
    result.bsdtar = bsdtar.result();
    result.extract = extract.result();
    fs::remove_all(out);
    if (!keep)
        fs::remove_all(base);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--child-hash")
        return child_hash(argv[2]);
    if (argc == 5 && std::string_view(argv[1]) == "--child-extract")
        return child_extract(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])));

    fs::path work = fs::temp_directory_path() / "lumbrin-install-bench";
    std::vector<std::uint64_t> sizes{100, 1024};
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::string_view list = argv[++i];
            while (!list.empty()) {
                std::uint64_t value = 0;
                auto [end, error] = std::from_chars(list.data(), list.data() + list.size(), value);
                if (error != std::errc() || value == 0)
                    break;
                sizes.push_back(value);
                list.remove_prefix(static_cast<std::size_t>(end - list.data()));
                if (list.starts_with(','))
                    list.remove_prefix(1);
            }
        } else {
            std::fprintf(stderr, "usage: %s [--work DIR] [--sizes MiB,...] [--runs N] [--keep]\n",
                         argv[0]);
            return 2;
        }
    }

    double openssl = openssl_speed_bytes_per_second();
    std::printf("openssl speed -evp sha256 -bytes 65536: %.0f MB/s (per user-CPU second)\n",
                openssl / 1e6);
    bool met = openssl > 0;
    std::vector<double> rss;
    for (auto size : sizes) {
        auto r = run_size(work, size, runs, keep);
        // The machine is shared, so the ratios compare CPU time rather than wall time. openssl
        // speed counts user time over a buffer in memory; the hash of a file also pays the
        // kernel's copy out of the page cache (system time), shown as the second ratio.
        double bytes = static_cast<double>(r.archive_bytes);
        double hash_rate = bytes / r.hash.user_seconds;
        double hash_ratio = openssl > 0 ? hash_rate / openssl : 0;
        double hash_total_ratio = openssl > 0 ? bytes / r.hash.cpu_seconds / openssl : 0;
        double extract_ratio = r.extract.cpu_seconds / r.bsdtar.cpu_seconds;
        double peak =
            std::max({r.hash.peak_rss_mib, r.extract.peak_rss_mib, r.extract_two.peak_rss_mib});
        rss.push_back(peak);
        std::printf("\n%llu MiB: archive %.1f MiB, %zu files\n",
                    static_cast<unsigned long long>(size), bytes / mib, r.entries);
        std::printf("  %-22s %7s %7s %7s  %-46s %s\n", "", "user s", "cpu s", "wall s", "ratio",
                    "peak RSS");
        auto row = [](const char* name, const Measured& m, const std::string& ratio) {
            std::printf("  %-22s %7.3f %7.3f %7.3f  %-46s %.1f MiB\n", name, m.user_seconds,
                        m.cpu_seconds, m.seconds, ratio.c_str(), m.peak_rss_mib);
        };
        char text[128];
        std::snprintf(text, sizeof text, "%.0f MB/s user = %.2fx openssl (>= 0.85)",
                      hash_rate / 1e6, hash_ratio);
        row("verify_sha256", r.hash, text);
        std::printf("  %-22s %31s  with the page-cache copy: %.2fx openssl\n", "", "",
                    hash_total_ratio);
        row("bsdtar -xf", r.bsdtar, "");
        std::snprintf(text, sizeof text, "cpu %.2fx bsdtar (<= 1.2); wall %.2fx", extract_ratio,
                      r.extract.seconds / r.bsdtar.seconds);
        row("unpack, 1 worker", r.extract, text);
        // Two workers spend about the same CPU time in all; what they save is wall time.
        std::snprintf(text, sizeof text, "wall %.2fx one worker, %.2fx bsdtar",
                      r.extract_two.seconds / r.extract.seconds,
                      r.extract_two.seconds / r.bsdtar.seconds);
        row("unpack, 2 workers", r.extract_two, text);
        met = met && hash_ratio >= 0.85 && extract_ratio <= 1.2 && peak < 32;
    }
    if (rss.size() > 1) {
        auto [low, high] = std::minmax_element(rss.begin(), rss.end());
        std::printf("\npeak RSS across sizes: %.1f .. %.1f MiB (target < 32, flat)\n", *low, *high);
        met = met && *high - *low < 4;
    }
    std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}
