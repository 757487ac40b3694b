// Verifying and repairing an installed game-like build: the build is zipped by Info-ZIP and
// installed by the installer (which writes the file index), then
//   - every file is read against the index with warm caches (best and median of --runs), and
//   - ten files are damaged and restored from byte ranges of the archive served by the local
//     gate, counting the bytes the gate sent against the damaged entries' stored bytes.
//
//   verify_bench [--size MiB] [--runs N] [--work DIR] [--keep]
//
// Targets: verify <= 0.5 s with warm caches (best run) at 1 GiB; repair fetches <= the damaged
// entries' stored bytes + 64 KiB each; the repaired build verifies intact. Exit status 1 when
// a target is missed.
#include "devgate/devgate.hpp"
#include "disk/sha256.hpp"
#include "http/http.hpp"
#include "install/build_index.hpp"
#include "install/package.hpp"
#include "support/game_tree.hpp"
#include "support/machine.hpp"
#include "verify/repair.hpp"
#include "verify/verify_build.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace install = lumbrin::install;
namespace fetch = lumbrin::fetch;
namespace verify = lumbrin::verify;
namespace disk = lumbrin::disk;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1024 * 1024;

struct Options {
    std::uint64_t size_mib = 1024;
    int runs = 5;
    fs::path work;
    bool keep = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--size")
            options.size_mib = std::stoull(value());
        else if (arg == "--runs")
            options.runs = std::max(1, std::stoi(value()));
        else if (arg == "--work")
            options.work = value();
        else if (arg == "--keep")
            options.keep = true;
        else {
            std::fprintf(stderr,
                         "usage: verify_bench [--size MiB] [--runs N] [--work DIR] [--keep]\n");
            std::exit(2);
        }
    }
    return options;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    bool made_work = options.work.empty();
    if (made_work) {
        std::string pattern = (fs::temp_directory_path() / "verify-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 2;
        }
        options.work = pattern;
    }
    lumbrin::http::initialise();
    std::printf("cpu: %s\n", lumbrin::bench::cpu_model().c_str());

    auto archive = options.work / "Lumbrin-1.0.0.zip";
    if (!fs::exists(archive)) {
        auto tree = options.work / "tree";
        std::fprintf(stderr, "building a %llu MiB game-like build in %s\n",
                     static_cast<unsigned long long>(options.size_mib), options.work.c_str());
        lumbrin::bench::make_game_tree(tree, options.size_mib * mib);
        std::string command =
            "cd '" + tree.string() + "' && zip -q -r -y '" + archive.string() + "' .";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "zip failed\n");
            return 2;
        }
        fs::remove_all(tree);
    }
    auto managed = options.work / "managed";
    fs::remove_all(managed);
    // Digest as the gate will grant it.
    lumbrin::devgate::Options gate_options;
    gate_options.work_dir = options.work / "gate";
    fs::create_directories(gate_options.work_dir);
    auto gate = lumbrin::devgate::DevGate::start(gate_options);
    if (!gate) {
        std::fprintf(stderr, "devgate: %s\n", gate.error().c_str());
        return 2;
    }
    auto build = (*gate)->add_build("1.0.0", archive);
    if (!build) {
        std::fprintf(stderr, "devgate: %s\n", build.error().c_str());
        return 2;
    }
    install::InstallOptions install_options;
    install_options.seal_checker = "/nonexistent/codesign";
    auto installed =
        install::install_from_file(managed, archive, build->sha256, "1.0.0", install_options);
    if (!installed) {
        std::fprintf(stderr, "install: %s\n", installed.error().text().c_str());
        return 2;
    }
    auto index = install::read_index(managed, "1.0.0");
    if (!index) {
        std::fprintf(stderr, "no index\n");
        return 2;
    }
    std::uint64_t bytes = 0;
    for (const auto& file : index->files)
        bytes += file.size;
    std::printf("build: %zu files, %.1f MiB; archive %.1f MiB\n", index->files.size(),
                static_cast<double>(bytes) / mib, static_cast<double>(build->size) / mib);

    // Verify, warm: the first run fills the page cache and is printed apart.
    std::vector<double> times;
    bool intact = true;
    for (int run = 0; run <= options.runs; ++run) {
        auto start = Clock::now();
        auto report = verify::verify_files(*installed, index->files);
        double seconds = seconds_since(start);
        intact = intact && report && report->damaged.empty() && report->missing.empty() &&
                 report->unreadable.empty();
        if (run == 0)
            std::printf("verify, first run: %.3f s\n", seconds);
        else
            times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    double best = times.front(), median = times[times.size() / 2];
    std::printf("verify, warm: best %.3f s, median %.3f s (%.2f GB/s) over %d runs\n", best, median,
                static_cast<double>(bytes) / best / 1e9, options.runs);
    bool verify_met = intact && (options.size_mib > 1024 || best <= 0.5);
    std::printf("target verify <= 0.5 s warm at 1 GiB: %s%s\n", verdict(verify_met),
                intact ? "" : " (the intact build did not verify intact)");

    // Ten files spread over the build, damaged, then restored from the gate.
    std::vector<const install::IndexEntry*> damaged;
    auto step = std::max<std::size_t>(1, index->files.size() / 10);
    for (std::size_t at = step / 2; at < index->files.size() && damaged.size() < 10; at += step)
        damaged.push_back(&index->files[at]);
    // The largest file is one of them: a pack as a player's disk would lose it.
    auto largest = std::max_element(index->files.begin(), index->files.end(),
                                    [](const auto& a, const auto& b) { return a.size < b.size; });
    if (std::find(damaged.begin(), damaged.end(), &*largest) == damaged.end())
        damaged.back() = &*largest;
    for (const auto* entry : damaged) {
        auto path = *installed / entry->path;
        fs::resize_file(path, entry->size / 2);
    }
    std::uint64_t stored = verify::stored_bytes(damaged);
    std::uint64_t before = (*gate)->file_bytes_sent();
    auto reader = verify::fetched_ranges((*gate)->file_url("Lumbrin-1.0.0.zip"), build->size);
    auto start = Clock::now();
    auto restored = verify::restore_files(*installed, damaged, reader);
    double repair_seconds = seconds_since(start);
    std::uint64_t fetched = (*gate)->file_bytes_sent() - before;
    auto after = verify::verify_files(*installed, index->files);
    bool repaired = restored && after && after->damaged.empty() && after->missing.empty();
    std::uint64_t allowed = stored + damaged.size() * 64 * 1024;
    std::printf("repair of %zu files (%.1f MiB stored): fetched %llu bytes in %zu requests, "
                "%.3f s\n",
                damaged.size(), static_cast<double>(stored) / mib,
                static_cast<unsigned long long>(fetched), damaged.size(), repair_seconds);
    std::printf("target repair fetches <= %llu bytes (stored + 64 KiB each): %s%s\n",
                static_cast<unsigned long long>(allowed), verdict(repaired && fetched <= allowed),
                repaired
                    ? ""
                    : (" (repair failed: " +
                       (restored ? std::string("verify after") : restored.error().text()) + ")")
                          .c_str());

    gate->reset();
    if (!options.keep && made_work)
        fs::remove_all(options.work);
    else
        fs::remove_all(managed);
    return verify_met && repaired && fetched <= allowed ? 0 : 1;
}
