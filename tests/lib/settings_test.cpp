// The settings file: read as defaults when missing or damaged (said once), written in one step
// with the members it does not know kept, never through a link or into a pipe; and its download
// limit reaching a real transfer from the local gate while it runs.
#include "lib/settings.hpp"

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "fetch/download.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::IsOk;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;

// The result of one read together with what it wrote to standard error.
struct Read {
    Settings settings;
    std::string said;
};

// The capture must start before the read, and GoogleTest allows one capture of a stream at a time,
// so a test must not call this while its own capture is open.
Read read_saying(const fs::path& file) {
    ::testing::internal::CaptureStderr();
    Read read{read_settings(file), {}};
    read.said = ::testing::internal::GetCapturedStderr();
    return read;
}

// Counts line ends, so a last line without one is not counted.
std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class SettingsFile : public ::testing::Test {
  protected:
    // Only names the path; each test decides what, if anything, stands there.
    fs::path file() const { return dir.path() / "settings.json"; }
    test::TempDir dir;
};

TEST_F(SettingsFile, MissingIsTheDefaultsSilently) {
    auto read = read_saying(file());
    EXPECT_EQ(read.settings.download_limit, std::nullopt);
    EXPECT_EQ(read.said, "");
    // The absent limit is written out as null, so the member is there even for the defaults.
    EXPECT_EQ(read.settings.to_json().dump(), R"({"downloadLimit":null})");
}

TEST_F(SettingsFile, WrittenAndReadBack) {
    ASSERT_THAT(write_settings(file(), {5 * 1024 * 1024}), IsOk());
    auto read = read_saying(file());
    EXPECT_EQ(read.settings.download_limit, 5 * 1024 * 1024);
    EXPECT_EQ(read.said, "");
    EXPECT_EQ(read.settings.to_json().dump(), R"({"downloadLimit":5242880})");
    // Empty settings remove the limit that was saved above.
    ASSERT_THAT(write_settings(file(), {}), IsOk());
    EXPECT_EQ(read_saying(file()).settings.download_limit, std::nullopt);
    // The temporary file beside the settings must not be left behind after a write.
    EXPECT_FALSE(fs::exists(dir.path() / "settings.json.tmp"));
}

TEST_F(SettingsFile, DamagedIsTheDefaultsSaidInOneLine) {
    // Valid JSON whose padding alone fills the allowed size. The 10 characters around it make
    // 65546 bytes against a limit of 65536, so the size is the one reason to refuse it.
    const std::string long_file = R"({"pad":")" + std::string(max_settings_bytes, 'x') + R"("})";
    // Covers text that does not parse, JSON that is not an object, values that are no positive
    // integer, a repeated member and a file that is too long. The repeated member is refused as a
    // whole: neither 1 nor 2 is taken.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "syntax error"},
        {"{\"downloadLimit\": 5", "syntax error"},
        {"[5242880]", "not a JSON object"},
        {"5242880", "not a JSON object"},
        {R"({"downloadLimit":0})", "downloadLimit is neither null nor a positive"},
        {R"({"downloadLimit":-1})", "downloadLimit is neither null nor a positive"},
        {R"({"downloadLimit":1.5})", "downloadLimit is neither null nor a positive"},
        {R"({"downloadLimit":"5M"})", "downloadLimit is neither null nor a positive"},
        {R"({"downloadLimit":1,"downloadLimit":2})", "duplicate member"},
        {long_file, "not a regular file of at most 65536 bytes"},
    };
    for (const auto& c : cases) {
        write_file(file(), c.text);
        auto read = read_saying(file());
        EXPECT_EQ(read.settings.download_limit, std::nullopt) << c.text.substr(0, 40);
        // Exactly one line for every kind of damage, including the parser's own errors.
        EXPECT_EQ(lines(read.said), 1u) << c.text.substr(0, 40) << ": " << read.said;
        EXPECT_THAT(read.said, HasSubstr("settings ignored, the defaults apply")) << c.text;
        EXPECT_THAT(read.said, HasSubstr(c.why)) << c.text.substr(0, 40);
    }
}

TEST_F(SettingsFile, UnknownMembersAreKeptOnWrite) {
    write_file(file(), R"({"theme":"dark","downloadLimit":1,"later":{"list":[1,2,3],"on":true}})");
    ASSERT_THAT(write_settings(file(), {2048}), IsOk());
    auto written = nlohmann::json::parse(read_file(file()));
    // Parsed values are compared, so the order of the members and the spacing in the file do not
    // matter.
    EXPECT_EQ(written,
              nlohmann::json::parse(
                  R"({"theme":"dark","downloadLimit":2048,"later":{"list":[1,2,3],"on":true}})"));
    ASSERT_THAT(write_settings(file(), {}), IsOk());
    written = nlohmann::json::parse(read_file(file()));
    EXPECT_EQ(written["theme"], "dark");
    EXPECT_TRUE(written["downloadLimit"].is_null());

    // A damaged file has nothing worth keeping: it is replaced whole.
    write_file(file(), "{not json");
    ::testing::internal::CaptureStderr();
    // The standard error around this write is captured only to keep the test output quiet; its
    // text is not checked.
    ASSERT_THAT(write_settings(file(), {4096}), IsOk());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nlohmann::json::parse(read_file(file())),
              nlohmann::json::parse(R"({"downloadLimit":4096})"));
}

TEST_F(SettingsFile, APipeInItsPlaceIsNeitherWaitedOnNorWrittenInto) {
    // Opening a pipe for reading normally blocks until a writer appears. None ever does here, so a
    // read that waited would hang the test.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto read = read_saying(file());
    EXPECT_EQ(read.settings.download_limit, std::nullopt);
    EXPECT_THAT(read.said, HasSubstr("not a regular file"));
    // A pipe left under the temporary name would hold the writer forever.
    ASSERT_EQ(::mkfifo((dir.path() / "settings.json.tmp").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_THAT(write_settings(file(), {1024}), IsOk());
    ::testing::internal::GetCapturedStderr();
    // symlink_status looks at the entry itself, so this shows that the pipe was replaced by a
    // regular file and not written into.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(read_saying(file()).settings.download_limit, 1024u);
}

TEST_F(SettingsFile, ALinkInItsPlaceIsNeitherFollowedNorWrittenThrough) {
    test::TempDir elsewhere;
    const auto target = elsewhere.path() / "other.json";
    // A valid limit, so a read that followed the link would give 77 instead of the defaults.
    write_file(target, R"({"downloadLimit":77})");
    fs::create_symlink(target, file());
    auto read = read_saying(file());
    EXPECT_EQ(read.settings.download_limit, std::nullopt);
    EXPECT_THAT(read.said, HasSubstr("not a regular file"));

    const auto tmp_target = elsewhere.path() / "tmp-target";
    write_file(tmp_target, "untouched");
    // A second link under the temporary name: a writer that opened it as it stands would overwrite
    // tmp-target.
    fs::create_symlink(tmp_target, dir.path() / "settings.json.tmp");
    ::testing::internal::CaptureStderr();
    ASSERT_THAT(write_settings(file(), {1024}), IsOk());
    ::testing::internal::GetCapturedStderr();
    // The link itself was replaced. The two checks below show that neither file it could have led
    // to was changed.
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(target), R"({"downloadLimit":77})");
    EXPECT_EQ(read_file(tmp_target), "untouched");
    EXPECT_EQ(read_saying(file()).settings.download_limit, 1024u);
}

// The watch answers from what it last read and looks at the file again only after its recheck
// interval, so each change here is followed by a sleep slightly longer than that.
TEST_F(SettingsFile, AWatchSeesAChangeMadeByAnotherWriterAndIsQuietMeanwhile) {
    SettingsWatch watch(file());
    EXPECT_EQ(watch.download_limit(), std::nullopt);
    ASSERT_THAT(write_settings(file(), {1000}), IsOk());
    std::this_thread::sleep_for(SettingsWatch::recheck + 50ms);
    EXPECT_EQ(watch.download_limit(), 1000u);

    // A damaged file is said once, not at every question.
    write_file(file(), "{");
    std::this_thread::sleep_for(SettingsWatch::recheck + 50ms);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(watch.download_limit(), std::nullopt);
    // The second question comes after another interval, so the watch is free to look at the file
    // again. The same damage must not be reported twice.
    std::this_thread::sleep_for(SettingsWatch::recheck + 50ms);
    EXPECT_EQ(watch.download_limit(), std::nullopt);
    EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()), 1u);

    fs::remove(file());
    std::this_thread::sleep_for(SettingsWatch::recheck + 50ms);
    EXPECT_EQ(watch.download_limit(), std::nullopt);
}

// A real transfer from the local gate, its limit read from a settings file while it runs.
class LimitedDownload : public ::testing::Test {
  protected:
    // Publishes a 3 MiB file as build 2.0.0. The fixed seed gives the same bytes on every run.
    // They form no real archive, which is enough because these tests only download and hash them.
    void SetUp() override {
        devgate::Options options;
        options.work_dir = work.path();
        gate = test::start_gate(options);
        fs::path zip = work.path() / "Lumbrin-2.0.0.zip";
        std::mt19937 random(11);
        std::string content(archive_size, '\0');
        for (char& c : content)
            c = static_cast<char>(random());
        write_file(zip, content);
        auto build = gate->add_build("2.0.0", zip);
        ASSERT_TRUE(build) << build.error();
        // The expected hash and size come from the gate, so a download is checked against what the
        // gate serves.
        spec = {"2.0.0", build->sha256, build->size};
        url = gate->file_url("Lumbrin-2.0.0.zip");
    }

    // The limit is a function, not a number, so its answer can change while the transfer runs. An
    // empty progress callback is accepted.
    fetch::FetchOptions options(http::RateLimit limit, fetch::ProgressCallback progress) const {
        fetch::FetchOptions options;
        options.staging = managed.path() / "tmp";
        options.install_dir = managed.path();
        options.limit = std::move(limit);
        options.progress = std::move(progress);
        return options;
    }

    fs::path settings() const { return managed.path() / "settings.json"; }

    static constexpr std::uint64_t archive_size = 3 * 1024 * 1024;
    test::TempDir work;
    // Kept apart from work, where the gate has its files, so the download and the settings do not
    // mix with them.
    test::TempDir managed;
    std::unique_ptr<devgate::DevGate> gate;
    fetch::ArchiveSpec spec;
    std::string url;
};

TEST_F(LimitedDownload, TakesAtLeastAsLongAsTheLimitAllows) {
    // 3 MiB at 1 MiB/s: no less than about three seconds (less the half second of allowance a
    // slow start may save up), however idle the machine.
    ASSERT_THAT(write_settings(settings(), {1024 * 1024}), IsOk());
    // The limit function holds its own share of the watch, so the watch lives as long as the
    // options that use it.
    auto watch = std::make_shared<SettingsWatch>(settings());
    auto start = std::chrono::steady_clock::now();
    auto done = fetch::download_to_tmp("Lumbrin-2.0.0.zip", url, spec,
                                       options([watch] { return watch->download_limit(); }, {}));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(done) << done.error().error.text();
    EXPECT_EQ(done->sha256, spec.sha256);
    // 3 MiB less half a second's worth at 1 MiB/s leaves 2.5 s, and 2 s allows some more room
    // below that.
    EXPECT_GE(took, 2s);
    // Equal to the archive size, so the gate sent no byte twice.
    EXPECT_EQ(gate->file_bytes_sent(), archive_size);
}

TEST_F(LimitedDownload, ALimitLiftedMidwayGoesOnWithoutAnotherRequestOrALostByte) {
    // At 64 KiB/s the archive would take 48 s; the limit is lifted once a tenth has come.
    ASSERT_THAT(write_settings(settings(), {64 * 1024}), IsOk());
    auto watch = std::make_shared<SettingsWatch>(settings());
    bool lifted = false;
    // Stays empty if the progress never reaches a tenth; the test checks this before it uses the
    // value.
    std::optional<std::chrono::steady_clock::time_point> lifted_at;
    auto progress = [&](std::uint64_t downloaded, std::optional<std::uint64_t>) {
        // A tenth is 314572 bytes, nearly 5 s at 64 KiB/s, so the limit is in force for a while
        // first. The flag is set before the write, so later progress calls do not write the file
        // again.
        if (!lifted && downloaded >= archive_size / 10) {
            lifted = true;
            lifted_at = std::chrono::steady_clock::now();
            ASSERT_THAT(write_settings(settings(), {}), IsOk());
        }
    };
    auto done =
        fetch::download_to_tmp("Lumbrin-2.0.0.zip", url, spec,
                               options([watch] { return watch->download_limit(); }, progress));
    ASSERT_TRUE(done) << done.error().error.text();
    ASSERT_TRUE(lifted_at);
    EXPECT_EQ(done->sha256, spec.sha256);
    // Far less than the 43 s the rest would take at the old limit, on any machine.
    EXPECT_LT(std::chrono::steady_clock::now() - *lifted_at, 20s);
    // One request and exactly the archive's size sent: the running transfer took up the new limit
    // and was not started again.
    EXPECT_EQ(gate->requests_to("/files/Lumbrin-2.0.0.zip").size(), 1u);
    EXPECT_EQ(gate->file_bytes_sent(), archive_size);
}

} // namespace
} // namespace lumbrin::lib
