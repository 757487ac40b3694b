#include "sys/log_file.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "sys/file.hpp"
#include "sys/scratch_dir.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::sys {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The lines of a log file without their time stamps, each checked to have one.
std::vector<std::string> lines_of(const fs::path& path) {
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
    std::vector<std::string> lines;
    auto text = read_file(path);
    if (!text)
        return lines;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        EXPECT_NE(end, std::string::npos) << "unterminated last line in " << path;
        if (end == std::string::npos)
            break;
        std::smatch match;
        const std::string line = text->substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
        lines.push_back(match.size() > 1 ? match[1].str() : line);
        start = end + 1;
    }
    return lines;
}

std::string numbered_line(int n) {
    // Wide enough that a line split by another writer shows.
    return "line " + std::to_string(n) + " " + std::string(60, static_cast<char>('a' + n % 26));
}

using LogFileTest = ScratchDir;

TEST_F(LogFileTest, NothingIsMadeBeforeTheFirstLineThenAPrivateFolderAndFile) {
    const auto folder = dir() / "data" / "logs";
    LogFile log(folder, "launcher.log");
    EXPECT_FALSE(fs::exists(folder));
    log.write("first");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "launcher.log"), 0600u);
    EXPECT_EQ(lines_of(folder / "launcher.log"), std::vector<std::string>{"first"});
}

// A folder or a file that someone opened up is narrowed again; what the log holds is the
// player's alone.
TEST_F(LogFileTest, WiderPermissionsLeftBehindAreNarrowed) {
    const auto folder = dir() / "logs";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    test::write_file(folder / "launcher.log", "");
    ::chmod((folder / "launcher.log").c_str(), 0644);
    LogFile log(folder, "launcher.log");
    log.write("line");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "launcher.log"), 0600u);
}

// Rotated before a line would take the file past the limit: no file is ever larger, the lines
// kept are the newest ones in order, and only `files` files exist.
TEST_F(LogFileTest, RotatesAtTheSizeLimitAndKeepsThreeFiles) {
    const auto folder = dir() / "logs";
    const LogFile::Limits limits{.file_size = 1000, .files = 3};
    LogFile log(folder, "launcher.log", limits);
    constexpr int written = 200;
    for (int n = 0; n < written; ++n)
        log.write(numbered_line(n));

    std::vector<std::string> kept;
    for (const char* name : {"launcher.log.2", "launcher.log.1", "launcher.log"}) {
        const auto path = folder / name;
        ASSERT_TRUE(fs::exists(path)) << name;
        EXPECT_LE(fs::file_size(path), limits.file_size) << name;
        EXPECT_GT(fs::file_size(path) + 2 * (24 + numbered_line(0).size()), limits.file_size)
            << name << " was rotated long before it was full";
        EXPECT_EQ(mode_of(path), 0600u) << name;
        auto lines = lines_of(path);
        kept.insert(kept.end(), lines.begin(), lines.end());
    }
    EXPECT_FALSE(fs::exists(folder / "launcher.log.3"));
    ASSERT_FALSE(kept.empty());
    const int first = written - static_cast<int>(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], numbered_line(first + static_cast<int>(i)));
}

// Threads of one launcher and two launchers at once, rotating all the while: every line
// arrives whole, once, whatever file it ends up in.
TEST_F(LogFileTest, ThreadsAndProcessesWritingAtOnceLoseAndSplitNothing) {
    const auto folder = dir() / "logs";
    // Small files, none dropped, so that rotation races often and every line can be counted.
    const LogFile::Limits limits{.file_size = 4096, .files = 1000};
    constexpr int threads = 4;
    constexpr int lines_each = 300;
    auto write_all_lines = [&](int process) {
        LogFile log(folder, "launcher.log", limits);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&log, process, t] {
                for (int i = 0; i < lines_each; ++i)
                    log.write("p" + std::to_string(process) + " t" + std::to_string(t) + " " +
                              numbered_line(i));
            });
        }
        for (auto& writer : writers)
            writer.join();
    };
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        write_all_lines(1);
        std::_Exit(0);
    }
    write_all_lines(0);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_LE(entry.file_size(), limits.file_size) << entry.path();
        auto lines = lines_of(entry.path());
        all.insert(all.end(), lines.begin(), lines.end());
    }
    std::vector<std::string> expected;
    for (int p = 0; p < 2; ++p)
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < lines_each; ++i)
                expected.push_back("p" + std::to_string(p) + " t" + std::to_string(t) + " " +
                                   numbered_line(i));
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_EQ(all, expected);
}

// Writes one line to a log of `folder` in a child process, so that a write that waits for ever
// fails its case instead of holding the suite: how the child ended.
std::string write_in_child(const fs::path& folder) {
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::alarm(10);
        LogFile log(folder, "launcher.log");
        log.write("a line for the log");
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "still writing after 10 s"
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "done" : "failed";
}

// Only a regular file at the path gets lines. Whatever else stands there (a pipe, read or not,
// a link to a file or to a pipe) gets none, is left as it is, and holds no launcher.
TEST_F(LogFileTest, OnlyARegularFileGetsLinesAndNothingElseHoldsTheLauncher) {
    const struct {
        const char* name;
        const char* pipe;   // where a pipe is made, if anywhere
        bool read;          // a reader holds the pipe open, as `cat launcher.log` would
        const char* target; // the log's path is a link to this
    } cases[] = {
        {"a pipe nobody reads", "launcher.log", false, nullptr},
        {"a pipe being read", "launcher.log", true, nullptr},
        {"a link to a file", nullptr, false, "elsewhere.log"},
        {"a link to a pipe being read", "elsewhere.pipe", true, "elsewhere.pipe"},
    };
    for (const auto& c : cases) {
        test::TempDir temp;
        const auto folder = temp.path() / "logs";
        ASSERT_TRUE(make_private_folder(folder));
        const auto path = folder / "launcher.log";
        if (c.pipe) {
            ASSERT_EQ(::mkfifo((folder / c.pipe).c_str(), 0600), 0) << c.name;
        }
        UniqueFd reader;
        if (c.read)
            reader.reset(::open((folder / c.pipe).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (c.target) {
            if (!c.pipe)
                test::write_file(folder / c.target, "not the launcher's\n");
            fs::create_symlink(folder / c.target, path);
        }

        EXPECT_EQ(write_in_child(folder), "done") << c.name;
        if (reader) {
            char byte = 0;
            // Nothing to read: 0 once no writer holds the pipe, -1 (EAGAIN) while one does.
            EXPECT_LE(::read(reader.get(), &byte, 1), 0) << c.name << ": the pipe got a line";
        }
        // Left as it was: a link stays a link, a pipe a pipe, and a file holds only its own.
        const auto status = fs::symlink_status(path);
        EXPECT_TRUE(c.target ? fs::is_symlink(status) : fs::is_fifo(status)) << c.name;
        if (c.target && !c.pipe) {
            EXPECT_EQ(test::read_file(folder / c.target), "not the launcher's\n") << c.name;
        }
    }
}

// The log is best effort: a folder that cannot be made costs the lines, nothing else.
TEST_F(LogFileTest, AFolderThatCannotBeMadeDropsTheLinesQuietly) {
    test::write_file(dir() / "a-file", "");
    LogFile log(dir() / "a-file" / "logs", "launcher.log");
    log.write("dropped");
    log.write("dropped too");
    EXPECT_FALSE(fs::exists(dir() / "a-file" / "logs"));
}

} // namespace
} // namespace lumbrin::sys
