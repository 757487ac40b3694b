// Downloading an archive from the local gate into the staging directory: progress, resuming
// after every kind of interruption, which failures are worth another try, cancelling, and the
// limits on what the server may make the launcher write.
#include "fetch/download.hpp"

#include "sys/stop.hpp"
#include "zip/archive_shape.hpp"

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sys/stat.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::fetch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = DownloadFailure::Kind;
using Fault = devgate::FileFault;
using test::IsOk;
using test::read_file;
using test::write_file;

// What the launcher passes for the managed folder `managed`: its "tmp" as the staging folder,
// and its disk as the one that must hold the archive and the build.
FetchOptions in(const fs::path& managed, ProgressCallback progress = nullptr,
                sys::StopToken stop = {}, disk::FreeSpaceProbe probe = disk::free_bytes) {
    FetchOptions options;
    options.staging = managed / "tmp";
    options.install_dir = managed;
    options.progress = std::move(progress);
    options.stop = stop;
    // Tests replace the probe to pretend a full or an endless disk; by default the real free space
    // is measured.
    options.probe = std::move(probe);
    return options;
}

// Records the progress events of one download. Both lists grow together, so the entries at the
// same index belong to the same event.
struct Progress {
    std::vector<std::uint64_t> downloaded;
    std::vector<std::optional<std::uint64_t>> totals;

    ProgressCallback callback() {
        // The callback keeps a pointer to this object, which must therefore outlive the download
        // it is passed to.
        return [this](std::uint64_t n, std::optional<std::uint64_t> total) {
            downloaded.push_back(n);
            totals.push_back(total);
        };
    }
};

// Serves one generated archive from a local gate and gives each test an empty managed folder. The
// spec comes from what the gate reports about the build, so an unchanged spec matches the served
// bytes, and tests alter a copy of it to make a grant that does not fit.
class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        devgate::Options options;
        options.work_dir = work.path();
        gate = test::start_gate(options);
        // An archive large enough to arrive in many frames.
        fs::path zip = work.path() / "Lumbrin-2.0.0.zip";
        // The fixed seed gives the same 5243003 bytes in every run, so a failure can be repeated.
        // Random content also makes bytes written at a wrong offset show up in the comparison.
        std::mt19937 random(7);
        std::string content(5 * 1024 * 1024 + 123, '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        write_file(zip, content);
        archive = content;
        auto build = gate->add_build("2.0.0", zip);
        ASSERT_TRUE(build) << build.error();
        spec = {"2.0.0", build->sha256, build->size};
        url = gate->file_url("Lumbrin-2.0.0.zip");
    }

    DownloadResult download(const ProgressCallback& progress = nullptr, sys::StopToken stop = {}) {
        return download_to_tmp("Lumbrin-2.0.0.zip", url, spec, in(managed.path(), progress, stop));
    }
    fs::path staged() const { return managed.path() / "tmp" / "Lumbrin-2.0.0.zip"; }
    // Counts requests by the path on the gate, not by the name the file is staged under. Requests
    // to other paths, such as /files/forced, do not appear here.
    std::vector<devgate::RecordedRequest> file_requests() const {
        return gate->requests_to("/files/Lumbrin-2.0.0.zip");
    }

    // Members are destroyed in reverse order, so the gate goes before the folder it was given to
    // work in.
    test::TempDir work;
    test::TempDir managed;
    std::unique_ptr<devgate::DevGate> gate;
    std::string archive;
    ArchiveSpec spec;
    std::string url;
};

TEST_F(DownloadTest, ArchiveLandsInTmpWithProgressPerFrameAndItsDigest) {
    // Leftovers of an earlier download of another build are wiped first.
    fs::create_directories(managed.path() / "tmp" / "old");
    // Two kinds of leftover: a file within a subfolder, which needs a recursive removal, and an
    // archive of another version directly in the staging folder.
    write_file(managed.path() / "tmp" / "old" / "stale.zip", "stale");
    write_file(managed.path() / "tmp" / "Lumbrin-1.0.0.zip", "other build");

    Progress progress;
    auto done = download(progress.callback());
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(done->path, staged());
    EXPECT_EQ(done->sha256, spec.sha256);
    EXPECT_EQ(read_file(done->path), archive);
    EXPECT_FALSE(fs::exists(managed.path() / "tmp" / "old"));
    EXPECT_FALSE(fs::exists(managed.path() / "tmp" / "Lumbrin-1.0.0.zip"));
    // A first download asks for the whole file with no header at all.
    ASSERT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(file_requests()[0].header("Range"), std::nullopt);
    EXPECT_EQ(file_requests()[0].header("If-Range"), std::nullopt);

    // With a single event the order checks below would hold trivially.
    ASSERT_GT(progress.downloaded.size(), 1u);
    // Sorted still allows equal neighbours; the search for adjacent duplicates rules them out, so
    // together the two checks demand strictly rising counts.
    EXPECT_TRUE(std::is_sorted(progress.downloaded.begin(), progress.downloaded.end()));
    EXPECT_EQ(std::adjacent_find(progress.downloaded.begin(), progress.downloaded.end()),
              progress.downloaded.end()); // every event carries new bytes
    EXPECT_EQ(progress.downloaded.back(), archive.size());
    for (const auto& total : progress.totals)
        EXPECT_EQ(total, archive.size());
}

// A first request for the archive's end: the range as asked stays in memory and writes
// nothing; any other part is refused before a byte is kept.
TEST_F(DownloadTest, TheEndOfTheArchiveAsAskedForOrNothing) {
    const std::uint64_t length = 70000;
    // With 5243003 bytes in the archive, the end starts at 5173003 and the request must read
    // bytes=5173003-5243002, as the last offset is inclusive.
    const std::uint64_t first = spec.size - length;
    {
        SCOPED_TRACE("as asked");
        auto done =
            download_end_or_whole("Lumbrin-2.0.0.zip", url, spec, length, in(managed.path()));
        ASSERT_TRUE(done) << done.error().error.text();
        // The result holds either the end in memory or a whole download. A null pointer here means
        // the other alternative was returned.
        auto* end = std::get_if<ArchiveEnd>(&*done);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->offset, first);
        EXPECT_EQ(end->bytes, archive.substr(first));
        // The validator identifies the file the end was taken from, so it has to be handed on with
        // the bytes.
        EXPECT_FALSE(end->validator.empty());
        ASSERT_EQ(file_requests().size(), 1u);
        EXPECT_EQ(file_requests()[0].header("Range"),
                  "bytes=" + std::to_string(first) + "-" + std::to_string(spec.size - 1));
        EXPECT_FALSE(fs::exists(staged()));
        EXPECT_FALSE(fs::exists(record_path(staged())));
    }
    struct Other {
        const char* what;
        std::string content_range;
    };
    for (const auto& c : std::vector<Other>{
             {"another part", "bytes 0-69999/" + std::to_string(spec.size)},
             {"the end of a file of another size", "bytes " + std::to_string(first) + "-" +
                                                       std::to_string(spec.size - 1) + "/" +
                                                       std::to_string(spec.size + 1)},
             {"no Content-Range", ""},
         }) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty string stands for leaving the header out, not for sending it with an empty
        // value.
        if (!c.content_range.empty())
            headers.emplace_back("Content-Range", c.content_range);
        // The status is 206 and the body has exactly the length asked for, so Content-Range is the
        // one thing that tells these replies from a good one.
        gate->set_reply("/files/forced",
                        test::reply(206, std::string(length, 'x'), "application/zip", headers));
        auto done = download_end_or_whole("Lumbrin-2.0.0.zip", gate->url() + "/files/forced", spec,
                                          length, in(managed.path()));
        ASSERT_FALSE(done);
        // Final, because a server that answers with the wrong part is not expected to do better on
        // another try.
        EXPECT_EQ(done.error().kind, Kind::Final);
        EXPECT_EQ(done.error().error.text(), "download failed: the server did not send the part "
                                             "of the archive that was asked for");
        EXPECT_FALSE(fs::exists(record_path(staged())));
    }
}

TEST_F(DownloadTest, WithoutContentLengthTheTotalIsNull) {
    // A chunked reply carries no Content-Length. The total then stays unknown in every event,
    // although the spec holds the archive's size: the size is not passed off as something the
    // server said.
    gate->set_file_delivery(devgate::Delivery::Chunked);
    Progress progress;
    auto done = download(progress.callback());
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(read_file(done->path), archive);
    ASSERT_FALSE(progress.totals.empty());
    for (const auto& total : progress.totals)
        EXPECT_EQ(total, std::nullopt);
    EXPECT_EQ(progress.downloaded.back(), archive.size());
}

// A first download is cut; what the second one asks for and how it ends.
TEST_F(DownloadTest, ACutDownloadContinuesWhereItStoppedUnlessTheFileIsAnotherOne) {
    // One interrupted download and its sequel. The first serving decides which validators are
    // recorded with the kept bytes, the second how the server answers the request to continue.
    struct Case {
        std::string name;
        devgate::FileServing first;
        devgate::FileServing second;
        std::optional<std::string> if_range; // expected If-Range of the second request
        bool resumed;                        // the second reply continues the kept bytes
    };
    // The odd 17 bytes keep the cut off any round block size. Of the 5243003 bytes, 2097169 are
    // kept and 3145834 are still to come.
    const std::uint64_t cut = 2 * 1024 * 1024 + 17;
    devgate::FileServing plain;
    // As the cases use them, the flags stand in order for answering Range, sending an ETag and
    // sending Last-Modified. The number differs only for the replaced file, whose validator
    // changes while its bytes stay the same.
    devgate::FileServing no_validators{true, false, false, 0};
    devgate::FileServing date_only{true, false, true, 0};
    devgate::FileServing replaced{true, true, true, 1};
    devgate::FileServing no_ranges{false, true, true, 0};
    const Case cases[] = {
        {"etag", plain, plain, "etag", true},
        {"last-modified only", date_only, date_only, "date", true},
        {"no validator", no_validators, no_validators, std::nullopt, true},
        {"validator changed", plain, replaced, "etag", false},
        {"server ignores Range", plain, no_ranges, "etag", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh staging folder and request log, the first download of a case would
        // resume the previous one, and requests[1] would not be the second request.
        fs::remove_all(managed.path() / "tmp");
        gate->clear_requests();
        gate->set_file_serving(c.first);
        gate->queue_file_faults({Fault::cut(cut)});
        auto first = download();
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind, Kind::Transient);
        EXPECT_EQ(first.error().reason, "connection closed");
        EXPECT_EQ(fs::file_size(staged()), cut); // the bytes stay for the next try

        gate->set_file_serving(c.second);
        // The gate's counter runs on across downloads, so only the difference tells what the
        // second one fetched.
        auto sent_before = gate->file_bytes_sent();
        Progress progress;
        auto second = download(progress.callback());
        ASSERT_THAT(second, IsOk());
        EXPECT_EQ(read_file(second->path), archive);
        EXPECT_EQ(second->sha256, spec.sha256);

        auto requests = file_requests();
        ASSERT_EQ(requests.size(), 2u);
        // Range is sent in every case, as the client cannot know beforehand that the file changed
        // or that ranges are ignored. The server's reply decides whether the kept bytes are
        // continued or replaced.
        EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
        auto if_range = requests[1].header("If-Range");
        // With no validator to send, nothing in the request ties the kept bytes to the served
        // file; the digest of the finished archive is what confirms that they belong together.
        if (!c.if_range) {
            EXPECT_EQ(if_range, std::nullopt);
        } else if (*c.if_range == "etag") {
            // An ETag is sent back with its quotes, while a date is recognised by the GMT that
            // ends every HTTP date.
            EXPECT_THAT(if_range.value_or(""), StartsWith("\""));
        } else {
            EXPECT_THAT(if_range.value_or(""), HasSubstr("GMT"));
        }
        auto fetched = gate->file_bytes_sent() - sent_before;
        // A resumed download transfers 3145834 bytes, one that starts over all 5243003. This shows
        // that the bytes were really reused, which the finished file alone would not.
        EXPECT_EQ(fetched, c.resumed ? archive.size() - cut : archive.size());
        ASSERT_FALSE(progress.downloaded.empty());
        if (c.resumed) {
            // Progress counts from the start of the archive, so the first event after resuming
            // already includes the kept bytes.
            EXPECT_GT(progress.downloaded.front(), cut);
        }
        EXPECT_EQ(progress.downloaded.back(), archive.size());
        for (const auto& total : progress.totals)
            EXPECT_EQ(total, archive.size());
    }
}

TEST_F(DownloadTest, PartialBytesOfAnotherBuildAreRemovedNotResumed) {
    gate->queue_file_faults({Fault::cut(1000000)});
    ASSERT_FALSE(download());
    ASSERT_TRUE(fs::exists(staged()));

    // Only the version differs; digest, size and address stay the same. The version alone must be
    // enough to disown the kept bytes.
    ArchiveSpec other = spec;
    other.version = "2.0.1";
    auto done = download_to_tmp("Lumbrin-2.0.1.zip", url, other, in(managed.path()));
    ASSERT_THAT(done, IsOk());
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(record_path(staged())));
    // Both downloads use the same address, so the latest entry is the request for the other build.
    // It must ask for the whole file.
    EXPECT_EQ(file_requests().back().header("Range"), std::nullopt);

    // A digest that differs for the same version is another archive as well.
    gate->queue_file_faults({Fault::cut(1000000)});
    ASSERT_FALSE(download());
    // Served bytes cannot match this digest, so the download has to fail. The point is the request
    // it made: no Range, hence no reuse of bytes kept under the other digest.
    ArchiveSpec redone = spec;
    redone.sha256 = std::string(64, 'f');
    auto mismatch = download_to_tmp("Lumbrin-2.0.0.zip", url, redone, in(managed.path()));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(file_requests().back().header("Range"), std::nullopt);
}

// Side records that are not what the launcher writes: none may hang, grow or wedge the
// download. Those that do not read cleanly go with the bytes they describe; a validator that
// cannot be sent back is left out and the rest is resumed.
TEST_F(DownloadTest, ASideRecordThatDoesNotReadCleanlyIsRemovedWithItsBytes) {
    const std::uint64_t cut = 1000000;
    // Pastes both validators into the JSON unescaped, so callers pass text already escaped for
    // JSON. Version, digest and size are those of the real archive, which leaves the planted
    // oddity as the only reason to reject a record.
    auto record_of = [&](const std::string& etag, const std::string& last_modified) {
        return "{\"version\":\"2.0.0\",\"sha256\":\"" + spec.sha256 +
               "\",\"size\":" + std::to_string(spec.size) + ",\"etag\":\"" + etag +
               "\",\"lastModified\":\"" + last_modified + "\"}";
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
        bool resumed;
    };
    // Reading /dev/zero never ends and opening a pipe without a writer blocks, so the kind of file
    // must matter before its content does. In the ETag case the JSON escapes decode to a real line
    // break, which would start a new header line if sent back in If-Range.
    const Case cases[] = {
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"longer than a record",
         [&](const fs::path& p) { write_file(p, record_of(std::string(8192, 'e'), "")); }, false},
        {"not JSON", [](const fs::path& p) { write_file(p, "{\"version\":"); }, false},
        {"a directory", [](const fs::path& p) { fs::create_directories(p / "x"); }, false},
        {"line break in the ETag",
         [&](const fs::path& p) { write_file(p, record_of("\\\"a\\\"\\r\\nX-Evil: 1", "")); },
         true},
        {"control character in the date",
         [&](const fs::path& p) { write_file(p, record_of("", "Wed\\u0007")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(managed.path() / "tmp");
        gate->queue_file_faults({Fault::cut(cut)});
        ASSERT_FALSE(download());
        // The cut download has written a proper record; it must go first, because a link or pipe
        // cannot be created where a file exists.
        fs::remove(record_path(staged()));
        c.plant(record_path(staged()));
        gate->clear_requests();

        // Runs on its own thread so that the wait can be limited: a record that is read without
        // end or blocks on opening shows up as a timeout.
        auto running = std::async(std::launch::async, [&] { return download(); });
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
        auto done = running.get();
        ASSERT_THAT(done, IsOk());
        EXPECT_EQ(read_file(done->path), archive);
        auto requests = file_requests();
        ASSERT_EQ(requests.size(), 1u);
        // This holds for the resumed cases too: their validator is dropped, and Range goes out
        // without it.
        EXPECT_EQ(requests[0].header("If-Range"), std::nullopt);
        if (c.resumed)
            EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(cut) + "-");
        else
            EXPECT_EQ(requests[0].header("Range"), std::nullopt);
    }
}

TEST(SideRecord, ParsesOnlyRecordsTheLauncherCouldHaveWritten) {
    const std::string digest(64, 'a');
    // Adds members after a set that is complete by itself, so an empty argument gives the smallest
    // record that still parses.
    auto with = [&](const std::string& members) {
        return "{\"version\":\"1.0\",\"sha256\":\"" + digest + "\",\"size\":10" + members + "}";
    };
    auto plain =
        parse_record(with(",\"etag\":\"\\\"x\\\"\",\"lastModified\":\"Wed, 21 Oct 2015\""));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->etag, "\"x\"");
    EXPECT_EQ(plain->last_modified, "Wed, 21 Oct 2015");
    EXPECT_EQ(plain->archive.size, 10u);
    ASSERT_TRUE(parse_record(with("")));
    EXPECT_EQ(parse_record(with(""))->etag, "");
    // All of these are valid JSON strings, but a line break, a zero byte, a leading space, 1025
    // characters or a non-ASCII letter make them unfit for a header. The record survives with an
    // empty ETag instead of being refused.
    for (const std::string& etag :
         std::vector<std::string>{"a\\nb", "\\u0000", " x", std::string(1025, 'x'), "\\u00e9"})
        EXPECT_EQ(parse_record(with(",\"etag\":\"" + etag + "\""))->etag, "") << etag;
    // Here the whole record is refused: not an object, a member given twice, members missing, a
    // number where text belongs, text after the end, and more than 4096 bytes in total.
    for (const std::string& text :
         {std::string("[]"), with(",\"size\":11"), std::string("{\"version\":\"1.0\"}"),
          with(",\"etag\":7"), with("") + " x",
          with(",\"pad\":\"" + std::string(4096, 'p') + "\"")})
        EXPECT_FALSE(parse_record(text)) << text;
}

TEST_F(DownloadTest, AnArchiveAlreadyCompleteIsCheckedWithoutARequest) {
    ASSERT_TRUE(download());
    // Forgets the request of the first download, so an empty list afterwards proves that the
    // second worked from the staged file alone.
    gate->clear_requests();
    auto again = download();
    ASSERT_THAT(again, IsOk());
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(read_file(again->path), archive);
}

// How each failure is classed: whether another try may help, and what the player reads.
TEST_F(DownloadTest, FailuresAreClassedAsFinalOrWorthAnotherTry) {
    // One failure and everything the caller learns from it. In this table a reason accompanies
    // each transient failure and is empty for each final one.
    struct Case {
        std::string name;
        std::vector<Fault> faults;
        int forced_status; // 0: none
        std::string url;   // empty: the archive
        ArchiveSpec spec;
        Kind kind;
        std::string text;
        std::string reason;
        // No value means that the server named no delay, which differs from a delay of zero
        // seconds.
        std::optional<std::chrono::seconds> retry_after;
    };
    std::string gone;
    {
        // This gate is destroyed at the end of the block, which leaves an address whose port
        // nobody listens on.
        auto stopped = test::start_gate();
        gone = stopped->url() + "/files/x.zip";
    }
    ArchiveSpec wrong_digest = spec;
    wrong_digest.sha256 = std::string(64, '0');
    ArchiveSpec smaller = spec;
    smaller.size = spec.size - 1000;
    const std::string forced = gate->url() + "/files/forced";
    // Retry-After may be a number of seconds or a date. "7" becomes 7 s, while the date from 2015
    // has long passed and becomes 0 s rather than a negative delay. Statuses 429 and 5xx are worth
    // another try; 403 and 404 are not.
    const Case cases[] = {
        {"cut",
         {Fault::cut(4096)},
         0,
         "",
         spec,
         Kind::Transient,
         "download failed: transfer closed with",
         "connection closed",
         std::nullopt},
        {"503 with Retry-After",
         {Fault::refuse(503, "7")},
         0,
         "",
         spec,
         Kind::Transient,
         "download failed: The requested URL returned error: 503",
         "server error 503",
         7s},
        {"429 with a date",
         {Fault::refuse(429, "Wed, 21 Oct 2015 07:28:00 GMT")},
         0,
         "",
         spec,
         Kind::Transient,
         "download failed: The requested URL returned error: 429",
         "too many requests",
         0s},
        {"500",
         {},
         500,
         forced,
         spec,
         Kind::Transient,
         "download failed: The requested URL returned error: 500",
         "server error 500",
         std::nullopt},
        {"403",
         {},
         403,
         forced,
         spec,
         Kind::Final,
         "download failed: The requested URL returned error: 403",
         "",
         std::nullopt},
        {"404",
         {Fault::refuse(404)},
         0,
         "",
         spec,
         Kind::Final,
         "download failed: The requested URL returned error: 404",
         "",
         std::nullopt},
        {"unreachable",
         {},
         0,
         gone,
         spec,
         Kind::Transient,
         "download failed: Failed to connect to 127.0.0.1 port",
         "connection refused",
         std::nullopt},
        {"not an address",
         {},
         0,
         "::not a url::",
         spec,
         Kind::Final,
         "download failed: ",
         "",
         std::nullopt},
        {"other scheme",
         {},
         0,
         "file:///etc/hostname",
         spec,
         Kind::Final,
         "download failed: ",
         "",
         std::nullopt},
        {"digest differs",
         {},
         0,
         "",
         wrong_digest,
         Kind::Final,
         "sha256 mismatch: expected " + wrong_digest.sha256 + ", got " + spec.sha256,
         "",
         std::nullopt},
        {"more bytes than the grant said",
         {},
         0,
         "",
         smaller,
         Kind::Final,
         "download failed: the archive is larger than the " + std::to_string(smaller.size) +
             " bytes the gate announced",
         "",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes kept by the cut case would otherwise turn the next case into a resumed download.
        fs::remove_all(managed.path() / "tmp");
        gate->queue_file_faults(c.faults);
        if (c.forced_status != 0) {
            devgate::Reply reply;
            reply.status = c.forced_status;
            reply.body = "{\"error\":\"x\"}";
            gate->set_reply("/files/forced", reply);
        }
        auto failed = download_to_tmp("Lumbrin-2.0.0.zip", c.url.empty() ? url : c.url, c.spec,
                                      in(managed.path()));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        // Only the beginning is compared, because the transfer library's own wording follows with
        // details such as the port or the number of missing bytes.
        EXPECT_THAT(failed.error().error.text(), StartsWith(c.text));
        EXPECT_EQ(failed.error().reason, c.reason);
        EXPECT_EQ(failed.error().retry_after, c.retry_after);
        // Refused marks the one case where no connection came about; a connection that broke later
        // does not count, even though both are transient.
        EXPECT_EQ(failed.error().refused, c.name == "unreachable");
        // A fault left in the queue would hit the next case, and would mean that this one failed
        // for another reason than intended.
        EXPECT_EQ(gate->queued_file_faults(), 0u);
    }
}

TEST_F(DownloadTest, ALongerBodyStopsAtTheGrantsSizeAndReservesNothingBeyondIt) {
    ArchiveSpec smaller = spec;
    // The grant says 1 MiB while the gate serves a little over 5 MiB and says so in its reply.
    smaller.size = 1024 * 1024;
    Progress progress;
    auto failed =
        download_to_tmp("Lumbrin-2.0.0.zip", url, smaller, in(managed.path(), progress.callback()));
    ASSERT_FALSE(failed);
    // The total shown is the grant's size, never the server's larger claim.
    for (const auto& total : progress.totals)
        EXPECT_EQ(total, smaller.size);
    // These are not the granted archive's bytes: the next download does not resume them.
    EXPECT_FALSE(fs::exists(record_path(staged())));
    // Never a byte past the announced size on disk, and no room reserved past it either.
    EXPECT_LE(fs::file_size(staged()), smaller.size);
    // Space reserved in advance need not show in the file's size, but it does show in the
    // allocated blocks, which stat counts in units of 512 bytes. The extra 1 MiB allows for the
    // file system's rounding and still stays far below the real archive.
    struct stat info {};
    ASSERT_EQ(::stat(staged().c_str(), &info), 0);
    EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, smaller.size + 1024 * 1024);
}

// Sizes no archive can have, at the edges of 64-bit arithmetic: refused before the disk is
// measured or a request is made, so nothing wraps round into a small figure.
TEST_F(DownloadTest, AGrantSizeNoBuildCanHaveIsRefusedBeforeAnyRequest) {
    // The disk must hold the archive's size twice, and that sum can overflow: twice 2^63 + 4096
    // wraps round to 8192 bytes, which would seem to fit on any disk. The first size is just one
    // over the limit, to pin the boundary itself.
    for (std::uint64_t size :
         {zip::max_unpacked_total + 1, (std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63,
          (std::uint64_t{1} << 63) + 4096, std::uint64_t{UINT64_MAX}}) {
        SCOPED_TRACE(size);
        gate->clear_requests();
        ArchiveSpec huge = spec;
        huge.size = size;
        bool measured = false;
        // Offers 20 MiB, enough for a figure that has wrapped round, and notes that it was asked.
        // The flag must stay unset, as the size is to be refused before the disk is looked at.
        disk::FreeSpaceProbe probe = [&](const fs::path&) -> disk::Result<std::uint64_t> {
            measured = true;
            return std::uint64_t{20} << 20;
        };
        auto refused =
            download_to_tmp("Lumbrin-2.0.0.zip", url, huge, in(managed.path(), nullptr, {}, probe));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::Final);
        EXPECT_EQ(refused.error().error.text(),
                  "download failed: the gate announced an archive of \"" + std::to_string(size) +
                      "\" bytes, more than any build (64.0 GB); try Update again later");
        EXPECT_FALSE(measured);
        EXPECT_TRUE(file_requests().empty());
        EXPECT_FALSE(fs::exists(staged()));
    }
}

// The body must come to the grant's size: an honest archive under a grant that claims more is
// not installed, and its bytes are not resumed.
TEST_F(DownloadTest, ABodyShorterThanTheGrantsSizeFails) {
    // One byte too many tests the exact comparison: 5243003 received of 5243004 announced. The
    // extra GiB shows that a large gap ends in the same way.
    for (std::uint64_t extra : {std::uint64_t{1}, std::uint64_t{1} << 30}) {
        SCOPED_TRACE(extra);
        ArchiveSpec larger = spec;
        larger.size = spec.size + extra;
        // Chunked, so the reply gives no length that could contradict the grant; the shortfall is
        // known only once the body has ended.
        gate->set_file_delivery(devgate::Delivery::Chunked);
        auto failed = download_to_tmp(
            "Lumbrin-2.0.0.zip", url, larger,
            in(managed.path(), nullptr, {},
               [](const fs::path&) -> disk::Result<std::uint64_t> { return UINT64_MAX; }));
        ASSERT_FALSE(failed);
        // The transfer itself completed, so this is no interruption to resume: fetching again
        // under the same grant would end at the same byte.
        EXPECT_EQ(failed.error().kind, Kind::Final);
        EXPECT_EQ(failed.error().error.text(), "download failed: the archive ended after " +
                                                   std::to_string(spec.size) + " of the " +
                                                   std::to_string(larger.size) +
                                                   " bytes the gate announced; try Update again");
        EXPECT_FALSE(fs::exists(record_path(staged())));
    }
}

// Kept bytes longer than the archive are not read at all; kept bytes as long as it are hashed,
// and a cancel ends that hashing as quickly as it ends any other phase.
TEST_F(DownloadTest, KeptBytesAreDroppedUnreadWhenLongerAndHashedUntilACancel) {
    // Plants a staged file of the given length and a record that names `owner` as its archive, as
    // if an earlier download had left both.
    auto keep = [&](std::uint64_t bytes, const ArchiveSpec& owner) {
        fs::remove_all(managed.path() / "tmp");
        fs::create_directories(managed.path() / "tmp");
        { std::ofstream(staged()) << ""; }
        fs::resize_file(staged(), bytes); // sparse: costs no disk, but reading it would take long
        ASSERT_THAT(write_record(staged(), {owner, "\"e\"", ""}), IsOk());
    };

    // The record matches the archive, but 64 GiB are kept for an archive of 5 MiB. The length
    // alone must rule the bytes out, since hashing them first would take far longer than the limit
    // below.
    keep(std::uint64_t{64} << 30, spec);
    auto started = std::chrono::steady_clock::now();
    auto done = download();
    ASSERT_THAT(done, IsOk());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the kept bytes were read";
    EXPECT_EQ(read_file(done->path), archive);
    ASSERT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(file_requests()[0].header("Range"), std::nullopt);

    // Now grant, record and kept file agree on 16 GiB, so the download looks complete and goes
    // straight to hashing. No request is needed, and the work lasts long enough to be interrupted.
    ArchiveSpec big = spec;
    big.size = std::uint64_t{16} << 30;
    keep(big.size, big);
    gate->clear_requests();
    sys::StopSource stop;
    auto running = std::async(std::launch::async, [&] {
        return download_to_tmp("Lumbrin-2.0.0.zip", url, big,
                               in(managed.path(), nullptr, stop.token()));
    });
    std::this_thread::sleep_for(300ms);
    // The download must still be running here; had it ended already, the time measured below would
    // say nothing about cancelling.
    ASSERT_EQ(running.wait_for(0s), std::future_status::timeout) << "hashed 16 GiB at once?";
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    auto took = std::chrono::steady_clock::now() - asked;
    std::printf("[ measured ] cancel took %.3f s to stop hashing the kept bytes\n",
                std::chrono::duration<double>(took).count());
    // 100 ms, plus room for a loaded machine under the sanitizers.
    EXPECT_LT(took, 500ms);
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled());
    EXPECT_EQ(result.error().error.kind(), disk::InstallError::Kind::Cancelled);
    EXPECT_TRUE(file_requests().empty());
    // Cancelling passes no judgement on the kept bytes, so file and record both stay for the next
    // try.
    EXPECT_TRUE(fs::exists(record_path(staged())));
    EXPECT_EQ(fs::file_size(staged()), big.size);
}

TEST_F(DownloadTest, NotEnoughRoomIsRefusedBeforeAnyRequestAndKeepsThePartialBytes) {
    gate->queue_file_faults({Fault::cut(1000000)});
    ASSERT_FALSE(download());
    gate->clear_requests();
    std::uint64_t asked = 0;
    // Reports 1000 bytes free, too few for any part of the work.
    disk::FreeSpaceProbe small = [&](const fs::path&) -> disk::Result<std::uint64_t> {
        return 1000;
    };
    // Reports 1 TiB and counts the calls, to show that the download relies on the probe it was
    // given.
    disk::FreeSpaceProbe counting = [&](const fs::path&) -> disk::Result<std::uint64_t> {
        ++asked;
        return std::uint64_t(1) << 40;
    };
    auto refused =
        download_to_tmp("Lumbrin-2.0.0.zip", url, spec, in(managed.path(), nullptr, {}, small));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Final);
    EXPECT_EQ(refused.error().error.kind(), disk::InstallError::Kind::NoSpace);
    // What is still to come plus the archive's size again.
    EXPECT_EQ(refused.error().error.needed_bytes(), spec.size - 1000000 + spec.size);
    EXPECT_THAT(refused.error().error.text(),
                StartsWith("not enough disk space in " + managed.path().string() + ": "));
    EXPECT_TRUE(file_requests().empty());
    EXPECT_EQ(fs::file_size(staged()), 1000000u);

    auto done =
        download_to_tmp("Lumbrin-2.0.0.zip", url, spec, in(managed.path(), nullptr, {}, counting));
    ASSERT_THAT(done, IsOk());
    EXPECT_GE(asked, 1u);
}

TEST_F(DownloadTest, CancellingAStalledDownloadEndsWithinASecondAndKeepsTheBytes) {
    // The server falls silent after 3 MiB with the connection still open, so no arriving data
    // wakes the client: the stop must be noticed during the wait itself.
    gate->queue_file_faults({Fault::stall(3 * 1024 * 1024)});
    sys::StopSource stop;
    std::promise<void> halfway;
    // A promise can be fulfilled only once and throws on a second attempt, while progress may be
    // reported again at or beyond the mark. Only the download's thread touches this flag while it
    // runs.
    bool announced = false;
    auto progress = [&](std::uint64_t n, std::optional<std::uint64_t>) {
        if (n >= 3 * 1024 * 1024 && !announced) {
            announced = true;
            halfway.set_value();
        }
    };
    auto running = std::async(std::launch::async, [&] { return download(progress, stop.token()); });
    ASSERT_EQ(halfway.get_future().wait_for(30s), std::future_status::ready);
    std::this_thread::sleep_for(200ms); // the server is silent now
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled());
    EXPECT_EQ(result.error().error.kind(), disk::InstallError::Kind::Cancelled);
    // Everything received before the silence has reached the file; nothing is lost in a buffer
    // when the download is cancelled.
    EXPECT_EQ(fs::file_size(staged()), 3u * 1024 * 1024);
    EXPECT_TRUE(fs::exists(record_path(staged())));

    // The stall was queued for one request only, so this one runs to the end and the comparison
    // covers the joint between old and new bytes.
    auto resumed = download();
    ASSERT_THAT(resumed, IsOk());
    EXPECT_EQ(read_file(resumed->path), archive);
}

// Takes the client's full 30 s without a byte: the only limit a download has.
TEST_F(DownloadTest, StalledDownloadFailsAfterThirtySilentSeconds) {
    gate->set_file_delivery(devgate::Delivery::StallHalfway);
    auto start = std::chrono::steady_clock::now();
    auto failed = download();
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::Transient);
    // Silence counts as transient, like a closed connection, since the server may answer again
    // later.
    EXPECT_EQ(failed.error().reason, "no data for 30 s");
    EXPECT_THAT(failed.error().error.text(), StartsWith("download failed: Operation too slow"));
    // One second of slack, because the transfer library measures slow phases in coarse steps.
    EXPECT_GE(waited, 29s);
}

TEST_F(DownloadTest, RedirectToTheArchiveIsFollowed) {
    devgate::Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", url}};
    gate->set_reply("/files/moved.zip", moved);
    // The file is stored under the name passed in, not under one taken from the first address or
    // the redirect's target.
    auto done = download_to_tmp("a.zip", gate->file_url("moved.zip"), spec, in(managed.path()));
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(read_file(done->path), archive);
}

TEST_F(DownloadTest, StagingThatIsAFileIsAnIoErrorAndStays) {
    // A plain file sits where the staging folder belongs. Nothing shows that the launcher put it
    // there, so it is reported and left as it is instead of being cleared away.
    write_file(managed.path() / "tmp", "mine");
    auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.kind(), disk::InstallError::Kind::Io);
    EXPECT_THAT(failed.error().error.text(), StartsWith("io error: "));
    EXPECT_EQ(read_file(managed.path() / "tmp"), "mine");
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(DownloadTest, FileNameMustStayInsideTmp) {
    // The last name is built with an explicit length; otherwise the string would end at the zero
    // byte and become a plain "a". File system calls stop at that byte too, so such a name would
    // reach another file than the one it spells.
    for (const std::string& name : std::vector<std::string>{"../escape.zip", "a/b.zip", "", ".",
                                                            "..", std::string("a\0b", 3)}) {
        auto failed = download_to_tmp(name, url, spec, in(managed.path()));
        ASSERT_FALSE(failed) << name;
        EXPECT_EQ(failed.error().error.kind(), disk::InstallError::Kind::Io) << name;
    }
    EXPECT_FALSE(fs::exists(managed.path() / "escape.zip"));
    // Names are judged before any request goes out.
    EXPECT_TRUE(file_requests().empty());
}

TEST_F(DownloadTest, StagingSymlinkIsRemovedNotFollowed) {
    test::TempDir elsewhere;
    write_file(elsewhere.path() / "keep", "keep");
    // The staging folder is wiped of leftovers at the start. Following this link would carry the
    // wiping, and then the archive, into a folder outside the managed one.
    fs::create_directory_symlink(elsewhere.path(), managed.path() / "tmp");
    auto done = download();
    ASSERT_THAT(done, IsOk());
    // The link itself was replaced by a real folder, and the file behind it is untouched. A plain
    // file in the same place is kept and reported instead.
    EXPECT_FALSE(fs::is_symlink(managed.path() / "tmp"));
    EXPECT_EQ(read_file(elsewhere.path() / "keep"), "keep");
}

TEST_F(DownloadTest, ManagedDirectoryIsCreatedWithItsParents) {
    // Neither "a" nor "b" exists yet, so three levels have to be created, counting the staging
    // folder below them.
    fs::path deep = managed.path() / "a" / "b";
    auto done = download_to_tmp("a.zip", url, spec, in(deep));
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(read_file(deep / "tmp" / "a.zip"), archive);
}

} // namespace
} // namespace lumbrin::fetch
