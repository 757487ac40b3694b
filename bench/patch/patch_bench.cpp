// A patch update against the local gate next to the full download of the same build, in one
// run. Two game-like builds (the second rewrites the files holding 5 % of the bytes and touches
// every file's time) are zipped by Info-ZIP's zip with its defaults and by bsdtar --format zip;
// for each encoder the new build is rebuilt from the old one's archive (patch_to_tmp), with a
// server that answers several ranges at once and with one that answers single ranges only, and
// downloaded whole (download_to_tmp); both end with the archive verified in the staging folder,
// so what follows (the installation) is the same for both. Then the new build zipped by bsdtar
// is patched from the old one zipped by Info-ZIP: another encoder.
//
//   patch_bench [--size MiB] [--rate-mbit N] [--runs N] [--work DIR] [--keep]
//
// --rate-mbit holds the gate's file bodies to N Mbit/s over all its connections together, as a
// player's line would (default: loopback, as fast as the machine goes, where the patch's local
// copying and hashing weigh most); --runs times the multi-range patch and the full download
// that many times each and keeps the best of each. A work folder kept by --keep from a run of
// the same size has its archives reused.
//
// Targets: bytes fetched <= changed entries' bytes + central directory + 1 % of the archive;
// requests <= 50 when the server answers multi-range (the single-range figure printed); time
// <= 0.5x the full download; another encoder <= 1.02x the archive in all; with the server's
// ranges off, <= 1.02x the archive crossed; on the XFS image, the install step and the whole
// update (fetch and install) with and without the patch. Exit status 1 when a target is missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "devgate/devgate.hpp"
#include "fetch/download.hpp"
#include "install_step.hpp"
#include "patch/patch.hpp"
#include "patch/patch_plan.hpp"
#include "support/game_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace devgate = lumbrin::devgate;
namespace fetch = lumbrin::fetch;
namespace patch = lumbrin::patch;
namespace zip = lumbrin::zip;
namespace disk = lumbrin::disk;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t mib = 1024 * 1024;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process, the gate's threads included, user and system.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Rewrites files of `root` (every 20th by size order, then more) until 5 % of the bytes have
// changed, and gives every file a new time.
void change_build(const fs::path& root, std::uint64_t total) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::uint64_t changed = 0;
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    for (std::size_t step : {20u, 7u, 3u, 1u}) {
        for (std::size_t i = 0; i < files.size() && changed < total / 20; i += step) {
            auto size = fs::file_size(files[i]);
            if (size == 0 || changed + size > total / 20 + total / 200)
                continue;
            std::string content(size, '\0');
            std::ifstream(files[i], std::ios::binary)
                .read(content.data(), static_cast<std::streamsize>(size));
            // New bytes in the same place and size: a texture repainted.
            for (std::size_t k = 0; k < content.size(); k += 64) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                content[k] = static_cast<char>(seed);
            }
            std::ofstream(files[i], std::ios::binary | std::ios::trunc)
                .write(content.data(), static_cast<std::streamsize>(size));
            changed += size;
        }
    }
    auto when = fs::file_time_type::clock::now();
    for (const auto& entry : fs::recursive_directory_iterator(root))
        fs::last_write_time(entry.path(), when);
    std::printf("  changed %.1f MiB of %.1f MiB in files\n", double(changed) / mib,
                double(total) / mib);
}

// The bytes of the entries of `next` that have no equal in `old` (name, CRC-32, sizes, method,
// flags), each from its local header to the next entry, the directory's size, and those
// entries' bytes once inflated (the new build's changed files).
std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> changed_bytes(const fs::path& old,
                                                                      const fs::path& next) {
    auto layout = [](const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto read = patch::read_kept_layout(fd, fs::file_size(path));
        ::close(fd);
        if (!read) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), read.error().c_str());
            std::exit(2);
        }
        return std::move(*read);
    };
    auto a = layout(old);
    auto b = layout(next);
    std::set<std::tuple<std::string, std::uint32_t, std::uint64_t, std::uint64_t, int, int>> keys;
    for (const auto& e : a.directory.entries)
        keys.emplace(e.name, e.crc, e.compressed_size, e.size, e.method, e.flags);
    std::uint64_t changed = 0;
    std::uint64_t inflated = 0;
    for (const auto& e : b.directory.entries)
        if (!keys.count({e.name, e.crc, e.compressed_size, e.size, e.method, e.flags})) {
            changed += e.span_end - e.local_offset;
            inflated += e.size;
        }
    return {changed, fs::file_size(next) - b.directory.end.directory_offset, inflated};
}

struct Run {
    double seconds = 0;
    double cpu = 0;
    patch::PatchFigures figures;
    bool ok = false;
};

// One timed staging of `build` into an empty managed directory: `stage` is the path measured,
// `what` names it when it fails.
template<typename Stage> Run timed(const fs::path& managed, const char* what, Stage stage) {
    fs::remove_all(managed);
    fs::create_directories(managed);
    // Nothing an earlier run wrote is still to be written back while this one is timed.
    ::sync();
    Run run;
    auto start = Clock::now();
    double cpu = cpu_seconds();
    auto done = stage(run);
    run.seconds = seconds_since(start);
    run.cpu = cpu_seconds() - cpu;
    run.ok = done.has_value();
    if (!done)
        std::printf("  %s failed: %s\n", what, done.error().error.text().c_str());
    return run;
}

Run by_patch(devgate::DevGate& gate, const fs::path& managed, const fs::path& kept,
             const devgate::Build& build) {
    fetch::ArchiveSpec spec{build.version, build.sha256, build.size};
    return timed(managed, "patch", [&](Run& run) {
        patch::PatchOptions options;
        options.staging = managed / "tmp";
        options.install_dir = managed;
        options.figures = &run.figures;
        return patch::patch_to_tmp("Lumbrin-" + build.version + ".zip",
                                   gate.file_url(build.zip.filename().string()), spec, kept,
                                   options);
    });
}

Run full(devgate::DevGate& gate, const fs::path& managed, const devgate::Build& build) {
    fetch::ArchiveSpec spec{build.version, build.sha256, build.size};
    return timed(managed, "full download", [&](Run&) {
        fetch::FetchOptions options;
        options.staging = managed / "tmp";
        options.install_dir = managed;
        return fetch::download_to_tmp("Lumbrin-" + build.version + ".zip",
                                      gate.file_url(build.zip.filename().string()), spec, options);
    });
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 1024;
    double rate_mbit = 0;
    int runs = 1;
    fs::path work;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size_mib = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--rate-mbit" && i + 1 < argc)
            rate_mbit = std::strtod(argv[++i], nullptr);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (arg == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: patch_bench [--size MiB] [--rate-mbit N] [--runs N] "
                                 "[--work DIR] [--keep]\n");
            return 2;
        }
    }
    if (work.empty())
        work = fs::temp_directory_path() / ("patch_bench." + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::uint64_t total = size_mib * mib;

    auto made = work / ("archives-" + std::to_string(size_mib) + "-MiB");
    if (fs::exists(made)) {
        std::printf("reusing the builds of %llu MiB in %s\n", (unsigned long long)size_mib,
                    work.c_str());
    } else {
        std::printf("making two builds of %llu MiB in %s\n", (unsigned long long)size_mib,
                    work.c_str());
        fs::remove_all(work / "old");
        fs::remove_all(work / "new");
        lumbrin::bench::make_game_tree(work / "old", total);
        shell("cp -a '" + (work / "old").string() + "' '" + (work / "new").string() + "'");
        change_build(work / "new", total);
        for (const char* version : {"old", "new"}) {
            auto dir = (work / version).string();
            for (const char* encoder : {"zip", "bsdtar"})
                fs::remove(work / (std::string(encoder) + "-" + version + ".zip"));
            if (!shell("cd '" + dir + "' && zip -q -r '../zip-" + version + ".zip' .") ||
                !shell("cd '" + dir + "' && bsdtar --format zip -cf '../bsdtar-" + version +
                       ".zip' ."))
                return 2;
        }
        std::ofstream{made};
    }

    devgate::Options options;
    options.work_dir = work / "gate";
    // The gate writes its sample build there before it serves anything.
    fs::create_directories(options.work_dir);
    auto gate = devgate::DevGate::start(options);
    if (!gate) {
        std::fprintf(stderr, "%s\n", gate.error().c_str());
        return 2;
    }
    // Every serving below goes through the same line.
    devgate::FileServing line;
    line.send_rate = static_cast<std::uint64_t>(rate_mbit * 1e6 / 8);
    char line_text[64];
    if (rate_mbit > 0)
        std::snprintf(line_text, sizeof line_text, "a %g Mbit/s line", rate_mbit);
    else
        std::snprintf(line_text, sizeof line_text, "loopback");
    std::printf("gate: %s\n", line_text);
    bool missed = false;
    auto check = [&missed](bool met, const char* what) {
        std::printf("  %-58s %s\n", what, met ? "met" : "MISSED");
        missed = missed || !met;
    };

    std::uint64_t zip_changed = 0;
    for (const char* encoder : {"zip", "bsdtar"}) {
        auto old_zip = work / (std::string(encoder) + "-old.zip");
        auto new_zip = work / (std::string(encoder) + "-new.zip");
        auto build = (*gate)->add_build("2.0.0", new_zip);
        if (!build)
            return 2;
        auto [changed, directory, changed_files] = changed_bytes(old_zip, new_zip);
        if (std::string(encoder) == "zip")
            zip_changed = changed_files;
        double archive = double(build->size);
        std::printf("== %s: archive %.1f MiB, changed entries %.1f MiB, directory %.2f MiB\n",
                    encoder, archive / mib, double(changed) / mib, double(directory) / mib);

        (*gate)->set_file_serving(line);
        Run multi;
        Run whole;
        for (int run = 0; run < runs; ++run) {
            auto patched = by_patch(**gate, work / "managed", old_zip, *build);
            if (!patched.ok)
                return 1;
            if (run == 0 || patched.seconds < multi.seconds)
                multi = patched;
            auto downloaded = full(**gate, work / "managed", *build);
            if (!downloaded.ok)
                return 1;
            if (run == 0 || downloaded.seconds < whole.seconds)
                whole = downloaded;
            if (runs > 1)
                std::printf("  run %d: patch %.2f s (%.2f s CPU), full download %.2f s (%.2f s "
                            "CPU)\n",
                            run + 1, patched.seconds, patched.cpu, downloaded.seconds,
                            downloaded.cpu);
        }
        devgate::FileServing single_serving = line;
        single_serving.multi_range = devgate::FileServing::MultiRange::Whole;
        (*gate)->set_file_serving(single_serving);
        auto single = by_patch(**gate, work / "managed", old_zip, *build);
        (*gate)->set_file_serving(line);
        if (!single.ok)
            return 1;
        std::printf("  multi-range:  %.2f MiB fetched in %llu requests, %.2f s (%.2f s CPU)%s\n",
                    double(multi.figures.fetched) / mib, (unsigned long long)multi.figures.requests,
                    multi.seconds, multi.cpu,
                    multi.figures.multipart ? "" : " (server took no multi-range)");
        std::printf("  single-range: %.2f MiB fetched in %llu requests, %.2f s\n",
                    double(single.figures.fetched) / mib,
                    (unsigned long long)single.figures.requests, single.seconds);
        std::printf("  full download: %.2f MiB, %.2f s (%.2f s CPU); patch/full time %.3f over "
                    "%s%s\n",
                    archive / mib, whole.seconds, whole.cpu, multi.seconds / whole.seconds,
                    line_text, runs > 1 ? " (best of each)" : "");
        check(double(multi.figures.fetched) <= double(changed + directory) + archive / 100,
              "bytes fetched <= changed + directory + 1 % of the archive");
        check(multi.figures.requests <= 50, "requests <= 50 (multi-range)");
        check(multi.seconds <= 0.5 * whole.seconds, "time <= 0.5x the full download");
    }

    // Another encoder: the new build as bsdtar zipped it, from the old one as Info-ZIP did.
    auto build = (*gate)->add_build("2.0.0", work / "bsdtar-new.zip");
    auto other = by_patch(**gate, work / "managed", work / "zip-old.zip", *build);
    if (!other.ok)
        return 1;
    double ratio = double(other.figures.fetched) / double(build->size);
    std::printf("== another encoder (zip -> bsdtar): %.2f MiB fetched of %.2f MiB (%.4fx), "
                "%llu requests, %.2f s%s\n",
                double(other.figures.fetched) / mib, double(build->size) / mib, ratio,
                (unsigned long long)other.figures.requests, other.seconds,
                other.figures.refetched_copies ? ", copied ranges fetched after the digest differed"
                                               : "");
    check(ratio <= 1.02, "another encoder <= 1.02x the archive in all");

    // A server whose ranges are off: the patch's first request brings the whole archive, which
    // is kept as the download.
    {
        auto zip_build = (*gate)->add_build("2.0.0", work / "zip-new.zip");
        if (!zip_build)
            return 2;
        devgate::FileServing no_ranges = line;
        no_ranges.ranges = false;
        (*gate)->set_file_serving(no_ranges);
        auto before = (*gate)->file_bytes_sent();
        auto off = by_patch(**gate, work / "managed", work / "zip-old.zip", *zip_build);
        auto crossed = double((*gate)->file_bytes_sent() - before);
        (*gate)->set_file_serving(line);
        if (!off.ok)
            return 1;
        std::printf("== ranges off (zip): %.2f MiB crossed of %.2f MiB (%.4fx), %llu requests, "
                    "%.2f s%s\n",
                    crossed / mib, double(zip_build->size) / mib, crossed / double(zip_build->size),
                    (unsigned long long)off.figures.requests, off.seconds,
                    off.figures.whole ? ", the first answer kept as the download" : "");
        check(crossed <= 1.02 * double(zip_build->size), "ranges off: <= 1.02x the archive");
    }

    // What follows the patch: installing it beside the old build, on a disk that shares blocks,
    // and the whole update as a player waits for it, both ways.
    auto zip_build = (*gate)->add_build("2.0.0", work / "zip-new.zip");
    if (!zip_build)
        return 2;
    const std::string zip_url = (*gate)->file_url(zip_build->zip.filename().string());
    const fetch::ArchiveSpec zip_spec{zip_build->version, zip_build->sha256, zip_build->size};
    auto staged = [](const fetch::DownloadResult& done) -> std::optional<fs::path> {
        if (!done) {
            std::printf("  staging failed: %s\n", done.error().error.text().c_str());
            return std::nullopt;
        }
        return done->path;
    };
    auto patch_stage = [&](const fs::path& managed, const fs::path& kept) {
        patch::PatchOptions options;
        options.staging = managed / "tmp";
        options.install_dir = managed;
        return staged(patch::patch_to_tmp("Lumbrin-2.0.0.zip", zip_url, zip_spec, kept, options));
    };
    auto download_stage = [&](const fs::path& managed, const fs::path&) {
        fetch::FetchOptions options;
        options.staging = managed / "tmp";
        options.install_dir = managed;
        return staged(fetch::download_to_tmp("Lumbrin-2.0.0.zip", zip_url, zip_spec, options));
    };
    if (!lumbrin::bench::install_step(work, work / "zip-old.zip", work / "zip-new.zip", zip_changed,
                                      check, patch_stage, download_stage))
        return 1;

    gate->reset();
    if (!keep)
        fs::remove_all(work);
    return missed ? 1 : 0;
}
