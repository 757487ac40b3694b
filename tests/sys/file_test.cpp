#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/file.hpp"
#include "sys/scratch_dir.hpp"
#include "sys/unique_fd.hpp"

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

TEST_F(File, ASmallFileIsReadUpToItsLimitAndNoFurther) {
    const struct {
        std::string name;
        std::string content;
        std::size_t limit;
        std::optional<std::string> expected;
    } cases[] = {
        {"empty", "", 16, ""},
        {"short", "{\"version\":\"1.0\"}\n", 64, "{\"version\":\"1.0\"}\n"},
        {"exactly the limit", std::string(16, 'x'), 16, std::string(16, 'x')},
        {"one byte over", std::string(17, 'x'), 16, std::nullopt},
        {"nothing allowed", "x", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        put(dir() / c.name, c.content);
        EXPECT_EQ(read_small_file(dir() / c.name, c.limit), c.expected) << c.name;
    }
}

// Room goes by what the file holds: a limit no memory could hold is no cost for a small file.
TEST_F(File, ALimitFarBeyondMemoryCostsNothing) {
    put(dir() / "small", "small");
    EXPECT_EQ(read_small_file(dir() / "small", std::size_t{1} << 50), "small");
}

// Nothing but the regular file at the path itself is read, and nothing waits: not a pipe
// without a writer, nor one whose writer stays, nor a link to an endless device.
TEST_F(File, OnlyARegularFileIsReadAndNothingWaits) {
    put(dir() / "target", "text");
    ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir() / "written pipe").c_str(), 0600), 0);
    UniqueFd reader(::open((dir() / "written pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    UniqueFd writer(::open((dir() / "written pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader && writer);
    ASSERT_EQ(::write(writer.get(), "text", 4), 4);
    fs::create_symlink(dir() / "target", dir() / "link");
    fs::create_symlink("/dev/zero", dir() / "zero");
    fs::create_directory(dir() / "folder");
    for (const char* name : {"pipe", "written pipe", "link", "zero", "folder", "missing"})
        EXPECT_EQ(read_small_file(dir() / name, 1024), std::nullopt) << name;
    EXPECT_EQ(read_small_file(dir() / "target", 1024), "text");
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
