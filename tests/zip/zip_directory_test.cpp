// The Zip64 records and directory of an archive made by Info-ZIP's zip -fz, each changed in a
// few bytes as a lying host would, read as the patch reads the end of a served archive. The
// classic end record's lies are the patch suite's (gate/patch_test.cpp); the local headers'
// are unpacking's (unpack_test.cpp).
#include "zip/zip_directory.hpp"

#include <cstring>
#include <fcntl.h>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archives.hpp"
#include "support/files.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::zip {
namespace {

namespace fs = std::filesystem;

// Reads the Zip64 end record from the archive's bytes, as the patch reads it from the server.
class FromBytes final : public Zip64Reader {
  public:
    explicit FromBytes(const std::string& zip) : m_zip(zip) {}
    std::expected<std::vector<unsigned char>, std::string> read(std::uint64_t offset,
                                                                std::uint64_t length) override {
        if (offset > m_zip.size() || length > m_zip.size() - offset)
            return std::unexpected(std::string("outside the file"));
        return std::vector<unsigned char>(m_zip.begin() + static_cast<std::ptrdiff_t>(offset),
                                          m_zip.begin() +
                                              static_cast<std::ptrdiff_t>(offset + length));
    }

  private:
    const std::string& m_zip;
};

std::expected<ZipDirectory, std::string> read_archive(const std::string& zip) {
    std::span<const unsigned char> all(reinterpret_cast<const unsigned char*>(zip.data()),
                                       zip.size());
    FromBytes zip64(zip);
    auto end = read_end_record(all, zip.size(), zip64);
    if (!end)
        return std::unexpected(end.error());
    return read_directory(all.subspan(end->directory_offset, end->directory_size), *end,
                          zip.size());
}

void put64(std::string& zip, std::size_t at, std::uint64_t value) {
    test::put_le(zip, at, 8, value);
}
void put16(std::string& zip, std::size_t at, std::uint16_t value) {
    test::put_le(zip, at, 2, value);
}
std::uint64_t get64(const std::string& zip, std::size_t at) {
    return test::get_le(zip, at, 8);
}

// Where the records of the archive begin.
struct Places {
    std::size_t first_record;  // the first central directory record
    std::size_t second_record; // the second
    std::size_t zip64_end;     // the Zip64 end record
    std::size_t locator;       // the Zip64 end locator
};

TEST(ZipDirectory, LyingZip64RecordsAndDirectoryRecordsAreRefused) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.txt", "hello world\n");
    test::write_file(dir.path() / "b.txt", "second file of the build\n");
    test::RunOptions options;
    options.working_dir = dir.path();
    auto made = test::run({"zip", "-q", "-X", "-fz", "game.zip", "a.txt", "b.txt"}, options);
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string zip = test::read_file(dir.path() / "game.zip");
    const auto records = test::zip_records(zip);
    ASSERT_EQ(records.central.size(), 2u);
    ASSERT_TRUE(records.locator && records.zip64_end);
    const Places at{records.central[0], records.central[1], *records.zip64_end, *records.locator};
    // Info-ZIP's -fz defers each record's size to its Zip64 extra field, right after the name.
    const std::size_t first_extra = at.first_record + 46 + 5;
    ASSERT_EQ(zip.substr(first_extra, 2), std::string("\x01\x00", 2));

    const std::string refused = "the archive's directory cannot be trusted: ";
    struct Case {
        const char* what;
        std::function<void(std::string&)> lie;
        std::string error; // empty: read as it is
    } cases[] = {
        {"as made", [](std::string&) {}, ""},
        {"the locator points past itself",
         [&](std::string& z) { put64(z, at.locator + 8, at.locator - 10); },
         "the Zip64 end record lies outside the archive"},
        {"the locator points before the Zip64 record",
         [&](std::string& z) { put64(z, at.locator + 8, at.zip64_end - 8); },
         "no Zip64 end record where the locator points"},
        {"the Zip64 record is longer than the room before its locator",
         [&](std::string& z) { put64(z, at.zip64_end + 4, get64(z, at.zip64_end + 4) + 1); },
         "the Zip64 end record does not reach its locator"},
        {"the Zip64 record spans disks", [&](std::string& z) { z[at.zip64_end + 16] = 1; },
         "an archive of several disks"},
        {"the Zip64 record counts more entries than fit",
         [&](std::string& z) {
             put64(z, at.zip64_end + 24, 1000);
             put64(z, at.zip64_end + 32, 1000);
         },
         "more entries than the directory can hold"},
        {"the Zip64 record counts an entry too few",
         [&](std::string& z) {
             put64(z, at.zip64_end + 24, 1);
             put64(z, at.zip64_end + 32, 1);
         },
         "the directory holds more than its entries"},
        {"the Zip64 record moves the directory",
         [&](std::string& z) { put64(z, at.zip64_end + 48, get64(z, at.zip64_end + 48) - 1); },
         "the directory does not end where the end record begins"},
        {"the Zip64 record's directory size overflows its offset",
         [&](std::string& z) { put64(z, at.zip64_end + 40, ~std::uint64_t{0}); },
         "the directory does not end where the end record begins"},
        {"a record defers its size to a field it does not carry",
         [&](std::string& z) { put16(z, first_extra, 0x0009); },
         "a record defers to a Zip64 value it does not carry"},
        {"a Zip64 field longer than the extra field",
         [&](std::string& z) { put16(z, first_extra + 2, 0xFFFF); },
         "a record defers to a Zip64 value it does not carry"},
        {"a record's name reaches past the directory",
         [&](std::string& z) { put16(z, at.second_record + 28, 0xFFFF); },
         "a directory record reaches past the directory"},
        {"two records point at one local header",
         [&](std::string& z) { std::memset(&z[at.second_record + 42], 0, 4); },
         "two entries share bytes"},
        {"a record points into the directory",
         [&](std::string& z) {
             const auto offset = static_cast<std::uint32_t>(at.first_record);
             for (int i = 0; i < 4; ++i)
                 z[at.second_record + 42 + static_cast<std::size_t>(i)] =
                     static_cast<char>(offset >> (8 * i));
         },
         "an entry lies outside the archive's data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string lied = zip;
        c.lie(lied);
        auto read = read_archive(lied);
        if (c.error.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(read->entries.size(), 2u);
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), refused + c.error);
    }
}

// Archives by real writers, read from the file on disk both ways the reader reads: each finds
// every entry where walking the bytes by hand finds it, with the same fields.
TEST(ZipDirectory, BothReadingsOfAFileFindEveryEntryWhereItStands) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.txt", "hello world\n");
    test::write_file(dir.path() / "b.txt", std::string(5000, 'b'));
    auto zip_made = [&](const std::vector<std::string>& options, const char* name) {
        test::info_zip(dir.path(), options, dir.path() / name, {"a.txt", "b.txt"});
        return dir.path() / name;
    };
    const fs::path archives[] = {
        zip_made({"-X"}, "plain.zip"),
        zip_made({"-X", "-fz"}, "zip64.zip"),
        [&] {
            auto path = dir.path() / "python64.zip";
            test::python_zip(path, {{"one", "first"}, {std::string("two\0nul", 7), "second"}},
                             test::ZipEnd::Zip64);
            return path;
        }(),
    };
    for (const auto& path : archives) {
        SCOPED_TRACE(path.filename().string());
        const std::string bytes = test::read_file(path);
        const auto walked = test::zip_records(bytes);
        sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);

        FileBytes file(fd.get(), "unreadable");
        auto exact = read_directory(file, bytes.size());
        ASSERT_TRUE(exact.has_value()) << exact.error();
        auto opened = read_central_directory(fd.get(), walked.central.size());
        ASSERT_TRUE(opened.has_value());
        EXPECT_FALSE(read_central_directory(fd.get(), walked.central.size() + 1).has_value());

        for (const auto* directory : {&*exact, &*opened}) {
            EXPECT_EQ(directory->file_size, bytes.size());
            EXPECT_EQ(directory->end.directory_offset, walked.directory);
            EXPECT_EQ(directory->end.directory_size, walked.directory_size);
            ASSERT_EQ(directory->entries.size(), walked.central.size());
            for (std::size_t i = 0; i < walked.central.size(); ++i) {
                const auto& entry = directory->entries[i];
                const std::size_t record = walked.central[i];
                EXPECT_EQ(entry.local_offset, walked.local[i]);
                EXPECT_EQ(entry.name,
                          bytes.substr(record + 46, test::get_le(bytes, record + 28, 2)));
                EXPECT_EQ(entry.crc, test::get_le(bytes, record + 16, 4));
                EXPECT_EQ(entry.method, test::get_le(bytes, record + 10, 2));
            }
        }
        for (std::size_t i = 0; i < walked.central.size(); ++i) {
            EXPECT_EQ(opened->entries[i].local, ZipEntry::Local::Matches);
            EXPECT_EQ(opened->entries[i].data_offset, walked.data[i]);
            EXPECT_EQ(exact->entries[i].size, opened->entries[i].size);
            EXPECT_EQ(exact->entries[i].compressed_size, opened->entries[i].compressed_size);
        }
    }
}

// The two readings part where the zip library takes what the patch refuses: the patch
// refuses a few bytes after the end record, which the library, and so the installer, read past.
TEST(ZipDirectory, TheLibrarysReadingTakesWhatThePatchRefuses) {
    test::TempDir dir;
    test::write_file(dir.path() / "a.txt", "hello world\n");
    test::info_zip(dir.path(), {"-X"}, dir.path() / "game.zip", {"a.txt"});
    const auto path = dir.path() / "game.zip";
    test::write_file(path, test::read_file(path) + "trailing");
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    FileBytes file(fd.get(), "unreadable");
    auto exact = read_directory(file, fs::file_size(path));
    ASSERT_FALSE(exact.has_value());
    EXPECT_EQ(exact.error(),
              "the archive's directory cannot be trusted: no end record at the end of the archive");
    auto opened = read_central_directory(fd.get(), 1);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->entries.size(), 1u);
    EXPECT_EQ(opened->entries[0].name, "a.txt");
    EXPECT_EQ(opened->entries[0].local, ZipEntry::Local::Matches);
}

// A file that cannot be read gives the caller's words.
TEST(ZipDirectory, AnUnreadableFileGivesTheCallersText) {
    FileBytes file(-1, "the kept archive cannot be read");
    auto read = read_directory(file, 1000);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "the kept archive cannot be read");
}

} // namespace
} // namespace lumbrin::zip
