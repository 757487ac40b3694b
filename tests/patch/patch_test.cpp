// Rebuilding a new build's archive from the kept one and byte ranges of the new one, over real
// HTTP against the local gate, with archives made by real encoders (Info-ZIP's zip, libarchive's
// bsdtar, Python's zipfile): what is fetched, that nothing is fetched twice, and that the result
// is the granted file to the byte or a failure the caller falls back from.
#include "patch/patch.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "fetch/byteranges.hpp"
#include "fetch/download.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_directory.hpp"

namespace lumbrin::patch {
namespace {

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
void write_build(const fs::path& root, int revision, const std::vector<int>& changed) {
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

std::vector<std::string> build_files(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

void make_archive(Encoder encoder, const fs::path& root, const fs::path& zip, int revision) {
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
std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_of(std::string_view value) {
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

struct Case {
    const char* name;
    Encoder old_encoder;
    Encoder new_encoder;
    std::vector<int> changed;
    // What may be fetched, as a share of the archive.
    double most_fetched;
    bool refetches_copies = false;
    MultiRange serving = MultiRange::Multipart;
};

TEST_F(PatchTest, TheGrantedArchiveIsRebuiltFetchingLittle) {
    // Files 3 and 4 hold about an eighth of the bytes; most cases may fetch a third at most.
    const std::vector<int> two = {3, 4};
    for (const auto& c : std::vector<Case>{
             {"unchanged, new times", Encoder::InfoZipPlain, Encoder::InfoZipPlain, {}, 0.20},
             {"Info-ZIP local extras", Encoder::InfoZip, Encoder::InfoZip, two, 0.33},
             {"entries reordered", Encoder::InfoZipPlain, Encoder::InfoZipReversed, two, 0.33},
             {"16-byte descriptors", Encoder::InfoZipStream, Encoder::InfoZipStream, two, 0.33},
             {"24-byte descriptors", Encoder::InfoZipStream64, Encoder::InfoZipStream64, two, 0.33},
             {"Zip64", Encoder::InfoZip64, Encoder::InfoZip64, two, 0.33},
             {"archive comment", Encoder::InfoZipComment, Encoder::InfoZipComment, two, 0.33},
             {"bsdtar", Encoder::Bsdtar, Encoder::Bsdtar, two, 0.33},
             {"another encoder", Encoder::InfoZip, Encoder::PythonLevel4, two, 1.0, true},
             {"server ignoring multi-range", Encoder::InfoZip, Encoder::InfoZip, two, 0.33, false,
              MultiRange::Whole},
             {"server sending the first range", Encoder::InfoZip, Encoder::InfoZip, two, 0.33,
              false, MultiRange::FirstOnly},
         }) {
        SCOPED_TRACE(c.name);
        prepare(c.old_encoder, c.new_encoder, c.changed);
        devgate::FileServing serving;
        serving.multi_range = c.serving;
        gate->set_file_serving(serving);

        auto patched = patch();
        ASSERT_TRUE(patched) << patched.error().error.text();
        EXPECT_EQ(test::read_file(patched->path), expected);
        EXPECT_EQ(patched->sha256, spec.sha256);
        EXPECT_EQ(figures.refetched_copies, c.refetches_copies);
        EXPECT_LE(static_cast<double>(figures.fetched),
                  c.most_fetched * static_cast<double>(spec.size));
        EXPECT_EQ(progress_seen, figures.fetched);
        ASSERT_EQ(planned.size(), 1u);
        EXPECT_EQ(planned[0].second, spec.size);
        if (!c.refetches_copies) {
            EXPECT_EQ(planned[0].first, figures.fetched);
        }
        expect_nothing_fetched_twice();
        for (const auto& request : file_requests()) {
            // Never a suffix range, always the validator from the second request on.
            EXPECT_THAT(request.header("Range").value_or(""), ::testing::StartsWith("bytes="));
            EXPECT_EQ(request.header("Range")->find("=-"), std::string::npos);
        }
        for (std::size_t i = 1; i < file_requests().size(); ++i)
            EXPECT_TRUE(file_requests()[i].header("If-Range")) << i;
        if (c.serving == MultiRange::Multipart) {
            EXPECT_TRUE(figures.multipart || gate->multi_range_requests() == multi_before);
        } else {
            EXPECT_EQ(gate->multi_range_requests(), multi_before + 1);
        }
    }
}

TEST_F(PatchTest, AnUnchangedBuildFetchesOnlyItsDirectory) {
    prepare(Encoder::InfoZipPlain, Encoder::InfoZipPlain, {});
    auto patched = patch();
    ASSERT_TRUE(patched) << patched.error().error.text();
    // The end of the archive (its directory and end record) in one request, nothing else.
    EXPECT_EQ(figures.requests, 1u);
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(figures.fetched, std::min<std::uint64_t>(spec.size, zip::end_search_length));
}

TEST_F(PatchTest, ADamagedKeptArchiveCostsOnlyTheCopiedBytes) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3});
    {
        // A bit flipped in the middle of the largest unchanged entry's data.
        std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(fs::file_size(kept) / 2));
        char byte = 0;
        file.read(&byte, 1);
        file.seekp(static_cast<std::streamoff>(fs::file_size(kept) / 2));
        byte = static_cast<char>(byte ^ 0x10);
        file.write(&byte, 1);
    }
    auto patched = patch();
    ASSERT_TRUE(patched) << patched.error().error.text();
    EXPECT_EQ(test::read_file(patched->path), expected);
    EXPECT_TRUE(figures.refetched_copies);
    EXPECT_LE(figures.fetched, spec.size);
    expect_nothing_fetched_twice();
}

TEST_F(PatchTest, AFileReplacedOnTheServerMidwayEndsThePatch) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3, 4});
    devgate::FileServing serving;
    serving.replace_after = 1; // the directory comes from one file, the rest from another
    gate->set_file_serving(serving);
    auto patched = patch();
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error().kind, Kind::Final);
    EXPECT_THAT(patched.error().error.text(), HasSubstr("the archive changed on the server"));
}

TEST_F(PatchTest, ADirectoryThatCannotBeTrustedEndsThePatchBeforeAnyData) {
    struct Surgery {
        const char* what;
        // Changes the served archive's bytes; `cd` is where its directory starts.
        std::function<void(std::string& zip, std::size_t end_record, std::size_t cd)> cut;
    };
    for (const auto& s : std::vector<Surgery>{
             {"one entry more than the directory holds",
              [](std::string&z, std::size_t e, std::size_t) { z[e + 8]++, z[e + 10]++; }},
             {"an entry's data past the directory",
              [](std::string&z, std::size_t, std::size_t cd) {
                  z[cd + 42] = z[cd + 43] = z[cd + 44] = '\x7f';
              }},
             {"a directory that does not end where the end record begins",
              [](std::string&z, std::size_t e, std::size_t) { z[e + 12]--; }},
             {"no end record", [](std::string&z, std::size_t e, std::size_t) { z[e] = 'Q'; }},
         }) {
        SCOPED_TRACE(s.what);
        prepare(Encoder::InfoZipPlain, Encoder::InfoZipPlain, {3});
        std::string zip = expected;
        auto records = test::zip_records(zip);
        s.cut(zip, records.end, records.directory);
        test::write_file(folder / "Lumbrin-2.0.0.zip", zip);
        auto build = gate->add_build("2.0.0", folder / "Lumbrin-2.0.0.zip");
        ASSERT_TRUE(build);
        spec = {"2.0.0", build->sha256, build->size};
        gate->clear_requests();
        auto patched = patch();
        ASSERT_FALSE(patched);
        EXPECT_EQ(patched.error().kind, Kind::Final);
        EXPECT_THAT(patched.error().error.text(), HasSubstr("patch: "));
        EXPECT_EQ(file_requests().size(), 1u);
    }
}

// What of the process a patch may leave behind: its threads and the descriptors it opened.
struct Leftovers {
    std::size_t threads = 0;
    // Open descriptors naming a file under one of the folders or the file given.
    std::size_t files = 0;
};

Leftovers leftovers(const std::vector<fs::path>& watched) {
    Leftovers found;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task"))
        ++found.threads;
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        auto target = fs::read_symlink(fd.path(), ignored).string();
        for (const auto& path : watched)
            found.files += target.starts_with(path.string()) ? 1 : 0;
    }
    return found;
}

// The bytes fetched after the plan come over a line so slow that the fetch spends the test
// waiting on the network, as it would on a player's line for a large build.
constexpr std::uint64_t crawling_line = 2048;

TEST_F(PatchTest, AStopEndsTheFetchAndTheCopyingAtOnceAndLeavesNothingBehind) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3, 4});
    const auto path = "/files/Lumbrin-2.0.0.zip";
    const auto before = leftovers({managed.path(), kept});
    sys::StopSource source;
    std::promise<void> planned_promise;
    auto plan_made = planned_promise.get_future();
    std::size_t requests_at_plan = 0;
    on_planned = [&] {
        devgate::FileServing slow;
        slow.send_rate = crawling_line;
        gate->set_file_serving(slow);
        requests_at_plan = file_requests().size();
        planned_promise.set_value();
    };
    auto running = std::async(std::launch::async, [&] { return patch(source.token()); });
    ASSERT_EQ(plan_made.wait_for(30s), std::future_status::ready);
    // The fetch has asked for the changed entries and waits for their bytes.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (gate->requests_to(path).size() <= requests_at_plan &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(gate->requests_to(path).size(), requests_at_plan);
    auto asked = std::chrono::steady_clock::now();
    source.request_stop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    auto patched = running.get();
    ASSERT_FALSE(patched);
    EXPECT_TRUE(patched.error().cancelled());
    EXPECT_LT(progress_seen, planned[0].first);
    auto after = leftovers({managed.path(), kept});
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.files, 0u);
}

TEST_F(PatchTest, AFailureWhileCopyingEndsTheFetchWaitingOnTheNetwork) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3, 4});
    const auto before = leftovers({managed.path(), kept});
    std::chrono::steady_clock::time_point plan_made;
    on_planned = [&] {
        // The kept archive loses its bytes after the plan was made from it: every copy fails.
        fs::resize_file(kept, 0);
        // Single ranges, the first of which sends nothing: the fetch waits on a silent line
        // (a refused try of several ranges may take the first silence).
        devgate::FileServing single;
        single.multi_range = MultiRange::Whole;
        gate->set_file_serving(single);
        gate->queue_file_faults({devgate::FileFault::stall(0), devgate::FileFault::stall(0)});
        plan_made = std::chrono::steady_clock::now();
    };
    auto patched = patch();
    // Without the copying's failure ending it, the fetch would wait for the client's no-data
    // limit of 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - plan_made, 1s);
    ASSERT_FALSE(patched);
    EXPECT_FALSE(patched.error().cancelled());
    EXPECT_EQ(patched.error().kind, Kind::Final);
    EXPECT_EQ(patched.error().error.text(),
              "download failed: patch: the kept archive cannot be read");
    auto after = leftovers({managed.path(), kept});
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.files, 0u);
}

// A server that does not do ranges answers the request for the archive's end with all of it:
// that body is the download, resumable like any other, and nothing is asked for again.
TEST_F(PatchTest, TheWholeArchiveSentForItsEndIsKeptAsTheDownload) {
    struct Server {
        const char* name;
        bool ranges;
        bool whole_as_one_part;
    };
    for (const auto& server : std::vector<Server>{
             {"ranges off: 200", false, false},
             {"one part covering the archive: 206", true, true},
         }) {
        SCOPED_TRACE(server.name);
        prepare(Encoder::InfoZip, Encoder::InfoZip, {3});
        devgate::FileServing serving;
        serving.ranges = server.ranges;
        serving.whole_as_one_part = server.whole_as_one_part;
        gate->set_file_serving(serving);
        auto sent_before = gate->file_bytes_sent();

        auto patched = patch();
        ASSERT_TRUE(patched) << patched.error().error.text();
        EXPECT_EQ(test::read_file(patched->path), expected);
        EXPECT_EQ(patched->sha256, spec.sha256);
        EXPECT_TRUE(figures.whole);
        EXPECT_TRUE(planned.empty());
        EXPECT_EQ(progress_seen, spec.size);
        EXPECT_EQ(progress_total, spec.size);
        EXPECT_EQ(file_requests().size(), 1u);
        EXPECT_EQ(gate->file_bytes_sent() - sent_before, spec.size);
        // Its side record names it until the installation forgets it.
        EXPECT_EQ(fetch::resumable_bytes(managed.path() / "tmp", "Lumbrin-2.0.0.zip", spec),
                  spec.size);
    }
}

TEST_F(PatchTest, AStopDuringTheWholeArchiveLeavesItResumable) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3});
    devgate::FileServing no_ranges;
    no_ranges.ranges = false;
    gate->set_file_serving(no_ranges);
    gate->queue_file_faults({devgate::FileFault::stall(spec.size / 2)});
    sys::StopSource source;
    std::promise<void> half_promise;
    auto half = half_promise.get_future();
    on_progress = [&](std::uint64_t n) {
        if (n == spec.size / 2)
            half_promise.set_value();
    };
    auto running = std::async(std::launch::async, [&] { return patch(source.token()); });
    ASSERT_EQ(half.wait_for(30s), std::future_status::ready);
    source.request_stop();
    auto patched = running.get();
    ASSERT_FALSE(patched);
    EXPECT_TRUE(patched.error().cancelled());
    const auto staging = managed.path() / "tmp";
    EXPECT_EQ(fetch::resumable_bytes(staging, "Lumbrin-2.0.0.zip", spec), spec.size / 2);

    // The download goes on where the first request's body stopped.
    gate->set_file_serving({});
    gate->clear_requests();
    auto sent_before = gate->file_bytes_sent();
    fetch::FetchOptions options;
    options.staging = staging;
    options.install_dir = managed.path();
    auto downloaded = fetch::download_to_tmp("Lumbrin-2.0.0.zip",
                                             gate->file_url("Lumbrin-2.0.0.zip"), spec, options);
    ASSERT_TRUE(downloaded) << downloaded.error().error.text();
    EXPECT_EQ(test::read_file(downloaded->path), expected);
    ASSERT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(file_requests()[0].header("Range"), "bytes=" + std::to_string(spec.size / 2) + "-");
    EXPECT_EQ(gate->file_bytes_sent() - sent_before, spec.size - spec.size / 2);
}

TEST_F(PatchTest, AStopEndsThePatchAsCancelled) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3});
    sys::StopSource source;
    source.request_stop();
    auto patched = patch(source.token());
    ASSERT_FALSE(patched);
    EXPECT_TRUE(patched.error().cancelled());
    EXPECT_EQ(patched.error().error.kind(), disk::InstallError::Kind::Cancelled);
}

} // namespace
} // namespace lumbrin::patch
