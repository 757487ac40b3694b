// What a stopped download left in the staging folder, as a reader that changes nothing finds it:
// only what a resume would read as a record, and the bytes on disk counted, never trusted.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fetch/staging.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::fetch {
namespace {

namespace fs = std::filesystem;
using test::IsOk;

// The size of 1000 is the number the cases play against: 430 bytes on disk are a partial archive,
// 1500 are more than it can hold.
const ArchiveSpec spec{"1.2.0", std::string(64, 'a'), 1000};
const std::string name = "Lumbrin-1.2.0.zip";

// Every file in the folder, by name, with its size (a link or a pipe as -1).
std::vector<std::pair<std::string, std::int64_t>> listing(const fs::path& dir) {
    std::vector<std::pair<std::string, std::int64_t>> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // symlink_status looks at the entry itself, so a link is listed as a link and not by its
        // target. The size is asked of regular files only, because file_size reports an error for
        // a pipe.
        auto status = fs::symlink_status(entry.path());
        files.emplace_back(entry.path().filename().string(),
                           fs::is_regular_file(status)
                               ? static_cast<std::int64_t>(fs::file_size(entry.path()))
                               : -1);
    }
    // A directory is iterated in no set order; without sorting, two listings of an unchanged
    // folder could differ.
    std::ranges::sort(files);
    return files;
}

// Each case plants one state in a fresh folder, lists it, calls kept_downloads and lists it again.
TEST(KeptDownloads, OnlyRecordsAResumeWouldReadWithBytesBesideThem) {
    struct Case {
        const char* name;
        // Plants the archive's bytes and its record (or something in their place) in `staging`.
        std::function<void(const fs::path&)> plant;
        std::optional<std::uint64_t> bytes; // none: nothing found
    };
    // The quotes are part of the etag's value, as they are in the HTTP header. The ASSERT returns
    // from this lambda only, so the test goes on after a failed write and the later checks run
    // too.
    auto good_record = [](const fs::path& staging) {
        ASSERT_THAT(write_record(staging / name, {spec, "\"e\"", ""}), IsOk());
    };
    const Case cases[] = {
        {"bytes and their record",
         [&](const fs::path& s) {
             test::write_file(s / name, std::string(430, 'x'));
             good_record(s);
         },
         430},
        {"more bytes than the record's size count as its size",
         [&](const fs::path& s) {
             test::write_file(s / name, std::string(1500, 'x'));
             good_record(s);
         },
         1000},
        {"a record without bytes", [&](const fs::path& s) { good_record(s); }, std::nullopt},
        {"an empty archive",
         [&](const fs::path& s) {
             test::write_file(s / name, "");
             good_record(s);
         },
         std::nullopt},
        {"bytes without a record",
         [](const fs::path& s) { test::write_file(s / name, std::string(430, 'x')); },
         std::nullopt},
        {"a record that is not one",
         [](const fs::path& s) {
             test::write_file(s / name, std::string(430, 'x'));
             // Valid JSON with the right version, but with nothing else of the record: being
             // parseable is not enough.
             test::write_file(record_path(s / name), "{\"version\":\"1.2.0\"}");
         },
         std::nullopt},
        {"a link in the record's place",
         [&](const fs::path& s) {
             test::write_file(s / name, std::string(430, 'x'));
             good_record(s);
             // The record is written properly and then moved, so reading through the link would
             // find a good one. The link itself is the only reason for the empty result.
             fs::rename(record_path(s / name), s / "elsewhere");
             fs::create_symlink(s / "elsewhere", record_path(s / name));
         },
         std::nullopt},
        {"a pipe in the record's place",
         [](const fs::path& s) {
             test::write_file(s / name, std::string(430, 'x'));
             // Opening a pipe for reading normally blocks until a writer comes, and none does
             // here, so a reader that simply opened it would hang the test.
             ASSERT_EQ(::mkfifo(record_path(s / name).c_str(), 0600), 0);
         },
         std::nullopt},
        {"a link in the archive's place",
         [&](const fs::path& s) {
             // Here the record is good and 430 bytes can be reached through the link, so only the
             // kind of the archive's entry rules it out.
             test::write_file(s / "elsewhere", std::string(430, 'x'));
             fs::create_symlink(s / "elsewhere", s / name);
             good_record(s);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto staging = dir / "tmp";
        fs::create_directory(staging);
        c.plant(staging);
        // Compared again after the call, to show that the reader creates, removes and resizes
        // nothing. Names and sizes are compared, not contents.
        const auto before = listing(staging);
        auto kept = kept_downloads(staging);
        EXPECT_EQ(listing(staging), before);
        if (!c.bytes) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        // An ASSERT, because kept[0] below does not exist in an empty result.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].file_name, name);
        EXPECT_EQ(kept[0].bytes, *c.bytes);
        EXPECT_TRUE(kept[0].record.belongs_to(spec));
        EXPECT_EQ(kept[0].record.etag, "\"e\"");
    }
}

TEST(KeptDownloads, AStagingFolderThatIsALinkOrMissingHoldsNothing) {
    test::TempDir dir;
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(kept_downloads(dir / "tmp").empty());
    fs::create_directory(dir / "real");
    test::write_file(dir / "real" / name, std::string(430, 'x'));
    ASSERT_THAT(write_record(dir / "real" / name, {spec, "", ""}), IsOk());
    // Proves that the contents are good when read by the real path; without it, the empty result
    // through the link could have another cause.
    ASSERT_EQ(kept_downloads(dir / "real").size(), 1u);
    fs::create_directory_symlink(dir / "real", dir / "tmp");
    EXPECT_TRUE(kept_downloads(dir / "tmp").empty());
}

TEST(KeptDownloads, SeveralAreListedByName) {
    test::TempDir dir;
    // Planted with the later name first, so that the order of writing is not the order expected.
    // Both names sort alike as text and as versions, so this test does not tell the two orders
    // apart.
    for (const char* version : {"1.3.0", "1.2.0"}) {
        ArchiveSpec other{version, std::string(64, 'b'), 50};
        auto archive = dir / ("Lumbrin-" + std::string(version) + ".zip");
        test::write_file(archive, std::string(20, 'x'));
        ASSERT_THAT(write_record(archive, {other, "", ""}), IsOk());
    }
    auto kept = kept_downloads(dir.path());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].file_name, "Lumbrin-1.2.0.zip");
    EXPECT_EQ(kept[1].file_name, "Lumbrin-1.3.0.zip");
    // Checks that the record stayed with its own archive when the list was put in order.
    EXPECT_EQ(kept[1].record.archive.version, "1.3.0");
}

} // namespace
} // namespace lumbrin::fetch
