#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "sys/file.hpp"
#include "sys/scratch_dir.hpp"

namespace lumbrin::sys {
namespace {

namespace fs = std::filesystem;

using File = ScratchDir;

void put(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST_F(File, ReadsTheWholeFileByteForByte) {
    std::string content;
    for (int i = 0; i < 3 * 4096 + 17; ++i)
        content += static_cast<char>(i % 256); // NUL bytes and all, past one buffer
    const struct {
        std::string name;
        std::string content;
    } cases[] = {{"empty", ""}, {"short", "a\nb"}, {"long", content}};
    for (const auto& c : cases) {
        put(dir() / c.name, c.content);
        auto read = read_file(dir() / c.name);
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().message();
        EXPECT_EQ(*read, c.content) << c.name;
    }
}

TEST_F(File, ReadingWhatIsNotAReadableFileFails) {
    auto missing = read_file(dir() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    auto directory = read_file(dir());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), std::errc::is_a_directory);
}

TEST_F(File, AtomicWriteCreatesAndReplaces) {
    const fs::path target = dir() / "record.json";
    const fs::path temporary = dir() / "record.json.tmp";
    ASSERT_TRUE(write_file_atomic(target, temporary, "first, and longer").has_value());
    EXPECT_EQ(read_file(target).value_or("?"), "first, and longer");
    ASSERT_TRUE(write_file_atomic(target, temporary, "second").has_value());
    EXPECT_EQ(read_file(target).value_or("?"), "second");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(File, AtomicWriteGivesTheUsualModeAndOverwritesALeftoverTemporary) {
    const fs::path target = dir() / "record.json";
    const fs::path temporary = dir() / "record.json.tmp";
    put(temporary, "left behind by an earlier failure, and longer than the new text");
    const mode_t old_mask = ::umask(022);
    auto written = write_file_atomic(target, temporary, "new");
    ::umask(old_mask);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(read_file(target).value_or("?"), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(File, AtomicWriteSaysWhichPathFailed) {
    // The temporary cannot be created: the error names it, and the target is untouched.
    const fs::path target = dir() / "record.json";
    put(target, "kept");
    auto no_temporary = write_file_atomic(target, dir() / "missing" / "record.tmp", "new");
    ASSERT_FALSE(no_temporary.has_value());
    EXPECT_EQ(no_temporary.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(no_temporary.error().path, dir() / "missing" / "record.tmp");
    EXPECT_EQ(read_file(target).value_or("?"), "kept");

    // The rename fails (a non-empty directory stands where the file goes): the error names the
    // target, and the temporary stays behind.
    const fs::path occupied = dir() / "occupied";
    fs::create_directories(occupied / "inside");
    const fs::path temporary = dir() / "occupied.tmp";
    auto no_rename = write_file_atomic(occupied, temporary, "new");
    ASSERT_FALSE(no_rename.has_value());
    EXPECT_EQ(no_rename.error().path, occupied);
    EXPECT_EQ(read_file(temporary).value_or("?"), "new");
}

} // namespace
} // namespace lumbrin::sys
