// Streaming an archive from the local gate into the staging directory.
#include "install/download.hpp"

#include <fstream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "http/temp_dir.hpp"

namespace lumbrin::install {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Keeps the two arguments of a progress call at the same index in both vectors, so a test can
// check growth and totals once the download has ended.
struct Progress {
    std::vector<std::uint64_t> downloaded;
    std::vector<std::optional<std::uint64_t>> totals;

    // The returned lambda holds a pointer to this object, so the Progress must outlive the
    // download and stay where it is while the callback is in use.
    ProgressCallback callback() {
        return [this](std::uint64_t n, std::optional<std::uint64_t> total) {
            downloaded.push_back(n);
            totals.push_back(total);
        };
    }
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, which then fails a comparison with non-empty content.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The directory check has to come first: fs::is_empty throws for a missing path, while this order
// just returns false. A true result therefore means that the directory exists and holds nothing.
bool is_empty_dir(const fs::path& dir) {
    return fs::is_directory(dir) && fs::is_empty(dir);
}

class DownloadTest : public ::testing::Test {
  protected:
    // A failed ASSERT here ends the setup and GoogleTest then skips the test body, so no test runs
    // with a null gate or an empty url.
    void SetUp() override {
        devgate::Options options;
        options.work_dir = work.path();
        auto started = devgate::DevGate::start(options);
        ASSERT_TRUE(started) << started.error();
        gate = std::move(*started);
        // An archive large enough to arrive in many frames.
        fs::path zip = work.path() / "Lumbrin-2.0.0.zip";
        // The fixed seed gives the same archive bytes on every run, so a failure can be repeated.
        std::mt19937 random(7);
        // 5 * 1024 * 1024 + 123 is 5,243,003 bytes, an odd number, so the archive cannot end
        // exactly on the edge of a power-of-two buffer.
        std::string content(5 * 1024 * 1024 + 123, '\0');
        for (char& c : content) {
            c = static_cast<char>(random());
        }
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete on disk before add_build gets its path.
        std::ofstream(zip, std::ios::binary) << content;
        archive = content;
        auto build = gate->add_build("2.0.0", zip);
        ASSERT_TRUE(build) << build.error();
        url = gate->file_url("Lumbrin-2.0.0.zip");
    }

    // Members are destroyed in reverse order, so the gate goes away before the directory it was
    // given as its work_dir.
    fixtures::TempDir work;
    fixtures::TempDir managed;
    std::unique_ptr<devgate::DevGate> gate;
    std::string archive;
    std::string url;
};

TEST_F(DownloadTest, ArchiveLandsInTmpWithProgressPerFrame) {
    // Leftovers of an earlier download are wiped first.
    fs::create_directories(managed.path() / "tmp" / "old");
    std::ofstream(managed.path() / "tmp" / "old" / "stale.zip") << "stale";

    Progress progress;
    auto path = download_to_tmp(managed.path(), "Lumbrin-2.0.0.zip", url, progress.callback());
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, managed.path() / "tmp" / "Lumbrin-2.0.0.zip");
    EXPECT_EQ(read_all(*path), archive);
    EXPECT_FALSE(fs::exists(managed.path() / "tmp" / "old"));

    ASSERT_GT(progress.downloaded.size(), 1u);
    // is_sorted alone would accept equal neighbours. Together with the adjacent_find check it
    // demands strictly growing counts.
    EXPECT_TRUE(std::is_sorted(progress.downloaded.begin(), progress.downloaded.end()));
    EXPECT_EQ(std::adjacent_find(progress.downloaded.begin(), progress.downloaded.end()),
              progress.downloaded.end()); // every event carries new bytes
    // The last count equals the whole size, which shows that the callback gets a running total and
    // not the size of one frame.
    EXPECT_EQ(progress.downloaded.back(), archive.size());
    for (const auto& total : progress.totals) {
        // An empty optional never equals a number, so this also fails if an event comes without a
        // total.
        EXPECT_EQ(total, archive.size());
    }
}

TEST_F(DownloadTest, WithoutContentLengthTheTotalIsNull) {
    gate->set_file_delivery(devgate::Delivery::Chunked);
    Progress progress;
    auto path = download_to_tmp(managed.path(), "a.zip", url, progress.callback());
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(read_all(*path), archive);
    // Without this guard the loop below would pass with no events at all, and back() on an empty
    // vector would be undefined.
    ASSERT_FALSE(progress.totals.empty());
    for (const auto& total : progress.totals) {
        EXPECT_EQ(total, std::nullopt);
    }
    EXPECT_EQ(progress.downloaded.back(), archive.size());
}

TEST_F(DownloadTest, CutOffDownloadLeavesNothingInTmp) {
    gate->set_file_delivery(devgate::Delivery::CutOffHalfway);
    Progress progress;
    auto path = download_to_tmp(managed.path(), "a.zip", url, progress.callback());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind(), InstallError::Kind::Download);
    // Only the start is compared because the rest of the client's text depends on how much was
    // still to come.
    EXPECT_THAT(path.error().text(), StartsWith("download failed: transfer closed with"));
    EXPECT_TRUE(is_empty_dir(managed.path() / "tmp"));
    EXPECT_FALSE(progress.downloaded.empty()); // it did get halfway
}

// Takes the client's full 30 s without a byte: the only limit a download has.
TEST_F(DownloadTest, StalledDownloadFailsAfterThirtySilentSeconds) {
    gate->set_file_delivery(devgate::Delivery::StallHalfway);
    auto start = std::chrono::steady_clock::now();
    // A null callback is accepted, and the download then runs without progress reports.
    auto path = download_to_tmp(managed.path(), "a.zip", url, nullptr);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind(), InstallError::Kind::Download);
    EXPECT_THAT(path.error().text(), StartsWith("download failed: Operation too slow"));
    // One second of slack below the 30 s limit, so that coarse timing in the client does not fail
    // the test.
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_TRUE(is_empty_dir(managed.path() / "tmp"));
}

TEST_F(DownloadTest, FailuresBeforeTheBodyAreDownloadErrors) {
    struct Case {
        std::string name;
        int status; // 0: no forced reply
        std::string url;
        std::string text;
    };
    std::string gone;
    {
        // The gate stops when this block ends, but its address lives on in the outer string.
        // Connections to that port are then refused, as long as nothing else has taken it.
        auto stopped = devgate::DevGate::start();
        ASSERT_TRUE(stopped);
        gone = (*stopped)->url() + "/files/x.zip";
    }
    const Case cases[] = {
        {"404", 404, gate->url() + "/files/forced",
         "download failed: The requested URL returned error: 404"},
        {"500", 500, gate->url() + "/files/forced",
         "download failed: The requested URL returned error: 500"},
        {"403", 403, gate->url() + "/files/forced",
         "download failed: The requested URL returned error: 403"},
        {"unknown file", 0, gate->file_url("nope.zip"),
         "download failed: The requested URL returned error: 404"},
        {"unreachable", 0, gone, "download failed: Failed to connect to 127.0.0.1 port"},
        {"not an address", 0, "::not a url::", "download failed: "},
        {"other scheme", 0, "file:///etc/hostname", "download failed: "},
    };
    for (const auto& c : cases) {
        // The rows with status 0 use other addresses, so a reply left over from an earlier row
        // cannot affect them.
        if (c.status != 0) {
            devgate::Reply reply;
            reply.status = c.status;
            reply.body = "{\"error\":\"x\"}";
            gate->set_reply("/files/forced", reply);
        }
        Progress progress;
        auto path = download_to_tmp(managed.path(), "a.zip", c.url, progress.callback());
        ASSERT_FALSE(path) << c.name;
        EXPECT_EQ(path.error().kind(), InstallError::Kind::Download) << c.name;
        EXPECT_THAT(path.error().text(), StartsWith(c.text)) << c.name;
        EXPECT_TRUE(is_empty_dir(managed.path() / "tmp")) << c.name;
        // The forced replies do have a body, so this also shows that the bytes of an error reply
        // are not reported as progress.
        EXPECT_TRUE(progress.downloaded.empty()) << c.name;
    }
}

TEST_F(DownloadTest, RedirectToTheArchiveIsFollowed) {
    devgate::Reply moved;
    moved.status = 302;
    moved.headers = {{"Location", url}};
    gate->set_reply("/files/moved.zip", moved);
    auto path = download_to_tmp(managed.path(), "a.zip", gate->file_url("moved.zip"), nullptr);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(read_all(*path), archive);
}

TEST_F(DownloadTest, StagingThatIsAFileIsAnIoErrorAndStays) {
    std::ofstream(managed.path() / "tmp") << "mine";
    auto path = download_to_tmp(managed.path(), "a.zip", url, nullptr);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().kind(), InstallError::Kind::Io);
    EXPECT_THAT(path.error().text(), StartsWith("io error: "));
    EXPECT_EQ(read_all(managed.path() / "tmp"), "mine");
    // No request reached the gate, so the staging directory is prepared before the transfer
    // starts.
    EXPECT_TRUE(gate->requests_to("/files/Lumbrin-2.0.0.zip").empty());
}

TEST_F(DownloadTest, FileNameMustStayInsideTmp) {
    // The explicit length 3 keeps the embedded null byte; built from the plain literal, the string
    // would be just "a" and a valid name.
    for (const std::string& name : std::vector<std::string>{"../escape.zip", "a/b.zip", "", ".",
                                                            "..", std::string("a\0b", 3)}) {
        auto path = download_to_tmp(managed.path(), name, url, nullptr);
        ASSERT_FALSE(path) << name;
        EXPECT_EQ(path.error().kind(), InstallError::Kind::Io) << name;
    }
    // From inside tmp, "../escape.zip" would land here, directly in the managed directory.
    EXPECT_FALSE(fs::exists(managed.path() / "escape.zip"));
    EXPECT_TRUE(gate->requests_to("/files/Lumbrin-2.0.0.zip").empty());
}

// Leftovers in tmp are wiped before a download, so following the link would delete the file behind
// it. The link itself has to be replaced by a real directory.
TEST_F(DownloadTest, StagingSymlinkIsRemovedNotFollowed) {
    fixtures::TempDir elsewhere;
    std::ofstream(elsewhere.path() / "keep") << "keep";
    fs::create_directory_symlink(elsewhere.path(), managed.path() / "tmp");
    auto path = download_to_tmp(managed.path(), "a.zip", url, nullptr);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_FALSE(fs::is_symlink(managed.path() / "tmp"));
    EXPECT_EQ(read_all(elsewhere.path() / "keep"), "keep");
}

TEST_F(DownloadTest, ManagedDirectoryIsCreatedWithItsParents) {
    fs::path deep = managed.path() / "a" / "b";
    auto path = download_to_tmp(deep, "a.zip", url, nullptr);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(read_all(deep / "tmp" / "a.zip"), archive);
}

TEST_F(DownloadTest, StreamToFileTruncatesAndReportsUncreatableFiles) {
    fs::path target = managed.path() / "out.zip";
    // The old file is twice as long as the archive, so without truncation a tail of 'z' would
    // remain after the new bytes.
    std::ofstream(target) << std::string(archive.size() * 2, 'z');
    auto streamed = stream_to_file(url, target, nullptr);
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(read_all(target), archive);

    // stream_to_file does not create parent directories, unlike download_to_tmp, which makes the
    // whole path as the test above shows.
    auto missing_dir = stream_to_file(url, managed.path() / "no" / "such" / "out.zip", nullptr);
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().kind(), InstallError::Kind::Io);
}

} // namespace
} // namespace lumbrin::install
