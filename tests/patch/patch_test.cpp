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
#include "patch/patch_suite.hpp"
#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_directory.hpp"

namespace lumbrin::patch {
namespace {

using namespace suite;

// One row of the table below: the kept archive comes from old_encoder, the granted one from
// new_encoder, and changed lists the indices of the files whose contents differ between them.
struct Case {
    const char* name;
    Encoder old_encoder;
    Encoder new_encoder;
    std::vector<int> changed;
    // What may be fetched, as a share of the archive.
    double most_fetched;
    // True when bytes copied from the kept archive do not make up the granted file and have to be
    // fetched after all.
    bool refetches_copies = false;
    // How the gate answers a request for several ranges at once. A row that leaves this out gets
    // them as separate parts.
    MultiRange serving = MultiRange::Multipart;
};

TEST_F(PatchTest, TheGrantedArchiveIsRebuiltFetchingLittle) {
    // Files 3 and 4 hold about an eighth of the bytes; most cases may fetch a third at most.
    const std::vector<int> two = {3, 4};
    // The unchanged row has the tightest bound, since with no changed file there is little to
    // fetch beyond the directory. The row with another encoder allows the whole archive (1.0):
    // equal files packed differently give different compressed bytes, so the bound there only says
    // that the patch costs no more than a plain download.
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
        // Set in every row, so a serving mode from the row before never carries over.
        gate->set_file_serving(serving);

        auto patched = patch();
        ASSERT_TRUE(patched) << patched.error().error.text();
        EXPECT_EQ(test::read_file(patched->path), expected);
        EXPECT_EQ(patched->sha256, spec.sha256);
        EXPECT_EQ(figures.refetched_copies, c.refetches_copies);
        // The share is taken of the granted archive's size: at 0.33, an archive of 1,000,000 bytes
        // may cost at most 330,000 fetched ones.
        EXPECT_LE(static_cast<double>(figures.fetched),
                  c.most_fetched * static_cast<double>(spec.size));
        // Progress counts fetched bytes only. Bytes copied from the kept archive do not move it,
        // so it ends at the fetched figure and not at the archive's size.
        EXPECT_EQ(progress_seen, figures.fetched);
        // The plan is announced once, as a pair of the bytes to fetch and the size of the finished
        // archive. In the row that refetches copies, the first number is not compared with what
        // was fetched in the end.
        ASSERT_EQ(planned.size(), 1u);
        EXPECT_EQ(planned[0].second, spec.size);
        if (!c.refetches_copies) {
            EXPECT_EQ(planned[0].first, figures.fetched);
        }
        expect_nothing_fetched_twice();
        for (const auto& request : file_requests()) {
            // Never a suffix range, always the validator from the second request on.
            EXPECT_THAT(request.header("Range").value_or(""), ::testing::StartsWith("bytes="));
            // A suffix range such as "bytes=-500" contains "=-", while an open-ended one such as
            // "bytes=500-" does not.
            EXPECT_EQ(request.header("Range")->find("=-"), std::string::npos);
        }
        // Starts at 1 because the validator comes from the server's first answer, so the first
        // request has none to send.
        for (std::size_t i = 1; i < file_requests().size(); ++i)
            EXPECT_TRUE(file_requests()[i].header("If-Range")) << i;
        // A plan that comes down to single ranges sends no multi-range request, so an answer in
        // parts is only demanded when the gate counted such a request.
        if (c.serving == MultiRange::Multipart) {
            EXPECT_TRUE(figures.multipart || gate->multi_range_requests() == multi_before);
        } else {
            // Exactly one attempt: once the server has shown that it does not answer in parts, the
            // patch must not ask for several ranges again.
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
    // An archive shorter than the search length is covered completely by that one request, hence
    // the smaller of the two sizes.
    EXPECT_EQ(figures.fetched, std::min<std::uint64_t>(spec.size, zip::end_search_length));
}

// The damage lies in bytes that are copied rather than fetched, so it only shows once the result
// is checked. The copied ranges are then fetched too, and those fetched before are kept, which is
// why the total stays within the archive's size.
TEST_F(PatchTest, ADamagedKeptArchiveCostsOnlyTheCopiedBytes) {
    prepare(Encoder::InfoZip, Encoder::InfoZip, {3});
    {
        // A bit flipped in the middle of the largest unchanged entry's data.
        std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(fs::file_size(kept) / 2));
        char byte = 0;
        file.read(&byte, 1);
        // Reading moved the shared file position one byte on, so it is set back to overwrite the
        // same byte. A file stream also needs a seek between a read and a write.
        file.seekp(static_cast<std::streamoff>(fs::file_size(kept) / 2));
        // XOR with a nonzero mask changes the byte whatever it was (0x41 becomes 0x51) and leaves
        // the file's length alone.
        byte = static_cast<char>(byte ^ 0x10);
        // The stream closes at the end of this block, so the changed byte is in the file before
        // patch() opens it.
        file.write(&byte, 1);
    }
    auto patched = patch();
    ASSERT_TRUE(patched) << patched.error().error.text();
    EXPECT_EQ(test::read_file(patched->path), expected);
    EXPECT_TRUE(figures.refetched_copies);
    EXPECT_LE(figures.fetched, spec.size);
    expect_nothing_fetched_twice();
}

// Ranges worked out from one file's directory mean nothing in another file, so the patch has to
// end rather than join pieces of both.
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
    // The offsets follow the ZIP layout. In the end record, 8 and 10 hold the entry counts and 12
    // the directory's size; in a directory entry, 42 holds where its local header starts. Changing
    // the first letter of the end record breaks its signature.
    for (const auto& s : std::vector<Surgery>{
             {"one entry more than the directory holds",
              [](std::string&z, std::size_t e, std::size_t) { z[e + 8]++, z[e + 10]++; }},
             {"an entry's data past the directory",
              [](std::string&z, std::size_t, std::size_t cd) {
                  // The field is little-endian, so these are its three low bytes: with a zero on
                  // top it reads 0x7f7f7f, or 8,355,711.
                  z[cd + 42] = z[cd + 43] = z[cd + 44] = '\x7f';
              }},
             {"a directory that does not end where the end record begins",
              [](std::string&z, std::size_t e, std::size_t) { z[e + 12]--; }},
             {"no end record", [](std::string&z, std::size_t e, std::size_t) { z[e] = 'Q'; }},
         }) {
        SCOPED_TRACE(s.what);
        prepare(Encoder::InfoZipPlain, Encoder::InfoZipPlain, {3});
        // A copy is cut, and prepare() runs again for each row, so no cut adds to an earlier one.
        std::string zip = expected;
        auto records = test::zip_records(zip);
        s.cut(zip, records.end, records.directory);
        test::write_file(folder / "Lumbrin-2.0.0.zip", zip);
        auto build = gate->add_build("2.0.0", folder / "Lumbrin-2.0.0.zip");
        ASSERT_TRUE(build);
        // Hash and size are those of the cut archive, so the grant matches what is served. The
        // failure therefore has to come from reading the directory and not from a hash mismatch.
        spec = {"2.0.0", build->sha256, build->size};
        gate->clear_requests();
        auto patched = patch();
        ASSERT_FALSE(patched);
        EXPECT_EQ(patched.error().kind, Kind::Final);
        EXPECT_THAT(patched.error().error.text(), HasSubstr("patch: "));
        // The single request is the one for the archive's end; no entry data was asked for.
        EXPECT_EQ(file_requests().size(), 1u);
    }
}

// The patch asks for the archive's end and receives all of it. Those bytes must be used as they
// are, since asking again would pay for the archive twice.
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
        // The gate's counter keeps running across rows, so each row looks at the difference.
        auto sent_before = gate->file_bytes_sent();

        auto patched = patch();
        ASSERT_TRUE(patched) << patched.error().error.text();
        EXPECT_EQ(test::read_file(patched->path), expected);
        EXPECT_EQ(patched->sha256, spec.sha256);
        EXPECT_TRUE(figures.whole);
        // With the whole archive at hand there is nothing to copy or fetch, so no plan is
        // announced.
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
    // The body stalls at half the archive, which fixes the count at which the stop arrives.
    gate->queue_file_faults({devgate::FileFault::stall(spec.size / 2)});
    sys::StopSource source;
    std::promise<void> half_promise;
    auto half = half_promise.get_future();
    on_progress = [&](std::uint64_t n) {
        // A promise can be set only once, so this relies on the exact half being reported a single
        // time.
        if (n == spec.size / 2)
            half_promise.set_value();
    };
    // patch() blocks on the stalled body, so it runs on a thread of its own while this one
    // requests the stop.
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
    // Forgets the stopped attempt's request, so the counts below belong to the resumed download
    // alone.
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
    // Subtracting the half keeps odd sizes right: of 1001 bytes, 500 were kept and 501 are sent.
    EXPECT_EQ(gate->file_bytes_sent() - sent_before, spec.size - spec.size / 2);
}

// The stop is requested before patch() starts, so it has to be noticed without any progress having
// been made.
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
