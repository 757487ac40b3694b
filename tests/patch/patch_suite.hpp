// The patch suites' shared ground: game-like builds made by real encoders, the local gate serving
// the new archive, and a fixture that patches from the kept one and records what was fetched.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "fetch/byteranges.hpp"
#include "fetch/download.hpp"
#include "patch/patch.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_directory.hpp"

namespace lumbrin::patch::suite {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Kind = fetch::DownloadFailure::Kind;
using MultiRange = devgate::FileServing::MultiRange;
using namespace std::chrono_literals;

// How an archive is made from a build folder.
enum class Encoder {
    InfoZip,         // zip -r, its defaults (local extra fields of its own)
    InfoZipPlain,    // zip -r -X: local headers copy the central records
    InfoZipStream,   // zip -r to a pipe: data descriptors of 16 bytes
    InfoZipStream64, // zip -r -fz to a pipe: Zip64 data descriptors of 24 bytes
    InfoZip64,       // zip -r -fz: Zip64 records
    InfoZipReversed, // zip -X with the files named in the opposite order
    InfoZipComment,  // zip -X with an archive comment naming the revision
    Bsdtar,          // bsdtar --format zip
    PythonLevel4,    // Python's zipfile at deflate level 4: same sizes, other bytes
};

// A game-like build: an executable, compressible text and incompressible data of a few sizes.
// Files in `changed` get revision-specific content; every file gets the revision's time.
inline void write_build(const fs::path& root, int revision, const std::vector<int>& changed) {
    auto app = root / "Lumbrin.app" / "Contents";
    fs::create_directories(app / "MacOS");
    fs::create_directories(app / "Resources");
    test::write_file(app / "MacOS" / "Lumbrin", "#!/bin/sh\necho game\n");
    fs::permissions(app / "MacOS" / "Lumbrin", fs::perms(0755));
    for (int i = 0; i < 16; ++i) {
        int seed = std::find(changed.begin(), changed.end(), i) != changed.end() ? revision : 0;
        std::string content;
        std::uint32_t x = static_cast<std::uint32_t>(i * 7919 + seed * 104729 + 1);
        std::size_t size = 2000 + static_cast<std::size_t>(i) * 9000;
        for (std::size_t k = 0; k < size; ++k) {
            x = x * 1664525u + 1013904223u;
            // Even files compress (words), odd ones do not (noise).
            content.push_back(i % 2 == 0 ? "lumbrin stone river "[(x >> 24) % 20]
                                         : static_cast<char>(x >> 24));
        }
        test::write_file(app / "Resources" / ("data" + std::to_string(i) + ".bin"), content);
    }
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * (10 - revision));
    for (const auto& entry : fs::recursive_directory_iterator(root))
        fs::last_write_time(entry.path(), when);
}

inline std::vector<std::string> build_files(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

inline void make_archive(Encoder encoder, const fs::path& root, const fs::path& zip, int revision) {
    auto files = build_files(root);
    std::vector<std::string> argv;
    test::RunOptions options;
    options.working_dir = root;
    options.errors = test::Errors::Inherited;
    bool to_stdout = false;
    switch (encoder) {
    case Encoder::InfoZip:
        argv = {"zip", "-q", zip.string()};
        break;
    case Encoder::InfoZipPlain:
        argv = {"zip", "-q", "-X", zip.string()};
        break;
    case Encoder::InfoZipStream:
        argv = {"zip", "-q", "-", "-@"};
        to_stdout = true;
        break;
    case Encoder::InfoZipStream64:
        argv = {"zip", "-q", "-fz", "-", "-@"};
        to_stdout = true;
        break;
    case Encoder::InfoZip64:
        argv = {"zip", "-q", "-fz", zip.string()};
        break;
    case Encoder::InfoZipReversed:
        std::reverse(files.begin(), files.end());
        argv = {"zip", "-q", "-X", zip.string()};
        break;
    case Encoder::InfoZipComment:
        argv = {"zip", "-q", "-X", "-z", zip.string()};
        options.input = "build " + std::to_string(revision) + " of the game\n";
        break;
    case Encoder::Bsdtar:
        argv = {"bsdtar", "--format", "zip", "-cf", zip.string()};
        break;
    case Encoder::PythonLevel4:
        argv = {
            "python3", "-c",
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=4) as z:\n"
            "    for name in sys.argv[2:]: z.write(name)\n",
            zip.string()};
        break;
    }
    if (to_stdout) {
        std::string list;
        for (const auto& file : files)
            list += file + "\n";
        options.input = list;
    } else {
        argv.insert(argv.end(), files.begin(), files.end());
    }
    auto made = test::run(argv, options);
    ASSERT_EQ(made.status, 0) << made.output;
    if (to_stdout)
        test::write_file(zip, made.output);
}

// The ranges of a "Range: bytes=a-b,c-d" header, as [first, end).
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_of(std::string_view value) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    value.remove_prefix(6);
    while (!value.empty()) {
        auto comma = value.find(',');
        auto spec = value.substr(0, comma);
        auto dash = spec.find('-');
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::from_chars(spec.data(), spec.data() + dash, first);
        std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
        out.emplace_back(first, last + 1);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

class PatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devgate::Options options;
        options.work_dir = work.path();
        gate = test::start_gate(options);
    }

    // The old build (revision 1) kept as made by `old_encoder`, the new one (revision 2, the
    // files in `changed` rewritten, every time touched) served as made by `new_encoder`.
    // Each preparation in a folder of its own under `work`, so a table's cases stay apart.
    void prepare(Encoder old_encoder, Encoder new_encoder, const std::vector<int>& changed) {
        folder = work / ("case" + std::to_string(++cases));
        write_build(folder / "old", 1, {});
        write_build(folder / "new", 2, changed);
        kept = folder / "kept.zip";
        make_archive(old_encoder, folder / "old", kept, 1);
        fs::path served = folder / "Lumbrin-2.0.0.zip";
        make_archive(new_encoder, folder / "new", served, 2);
        auto build = gate->add_build("2.0.0", served);
        ASSERT_TRUE(build) << build.error();
        spec = {"2.0.0", build->sha256, build->size};
        expected = test::read_file(served);
        gate->clear_requests();
        gate->set_file_serving({});
        multi_before = gate->multi_range_requests();
        figures = {};
        planned.clear();
    }

    fetch::DownloadResult patch(sys::StopToken stop = {}) {
        PatchOptions options;
        options.staging = managed.path() / "tmp";
        options.install_dir = managed.path();
        options.stop = stop;
        options.planned = [this](std::uint64_t to_fetch, std::uint64_t size) {
            planned.emplace_back(to_fetch, size);
            if (on_planned)
                on_planned();
        };
        options.progress = [this](std::uint64_t n, std::optional<std::uint64_t> total) {
            progress_seen = n;
            progress_total = total;
            if (on_progress)
                on_progress(n);
        };
        options.figures = &figures;
        return patch_to_tmp("Lumbrin-2.0.0.zip", gate->file_url("Lumbrin-2.0.0.zip"), spec, kept,
                            options);
    }

    std::vector<devgate::RecordedRequest> file_requests() const {
        return gate->requests_to("/files/Lumbrin-2.0.0.zip");
    }

    // Every byte range asked for in a request that was answered with data, none twice. A
    // request for several ranges that the server answered with one range or the whole file
    // (the probe) was stopped before its data and is left out.
    void expect_nothing_fetched_twice() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
        bool probe_refused = gate->multi_range_requests() > multi_before && !figures.multipart;
        for (const auto& request : file_requests()) {
            auto ranges = ranges_of(request.header("Range").value_or("bytes="));
            if (ranges.size() > 1 && probe_refused)
                continue;
            all.insert(all.end(), ranges.begin(), ranges.end());
        }
        std::sort(all.begin(), all.end());
        for (std::size_t i = 1; i < all.size(); ++i)
            EXPECT_LE(all[i - 1].second, all[i].first) << "fetched twice from " << all[i].first;
    }

    test::TempDir work;
    test::TempDir managed;
    std::unique_ptr<devgate::DevGate> gate;
    int cases = 0;
    fs::path folder;
    std::uint64_t multi_before = 0;
    fs::path kept;
    fetch::ArchiveSpec spec;
    std::string expected;
    PatchFigures figures;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> planned;
    std::uint64_t progress_seen = 0;
    std::optional<std::uint64_t> progress_total;
    // Called on the patch's thread once the plan is made, and after every progress.
    std::function<void()> on_planned;
    std::function<void(std::uint64_t)> on_progress;
};

} // namespace lumbrin::patch::suite
