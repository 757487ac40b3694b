#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/files.hpp"
#include "sys/diagnostics.hpp"
#include "sys/file.hpp"
#include "sys/log_file.hpp"
#include "sys/pipe.hpp"
#include "sys/scratch_dir.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::sys {
namespace {

// Standard error goes into a pipe while the test writes; what the pipe received is returned
// once standard error is back.
class CapturedStandardError {
  public:
    CapturedStandardError() {
        auto pipe = make_pipe();
        EXPECT_TRUE(pipe.has_value());
        m_read = std::move(pipe->read_end);
        m_saved = UniqueFd(::dup(STDERR_FILENO));
        ::dup2(pipe->write_end.get(), STDERR_FILENO);
        m_reader = std::thread([this] { m_text = read_to_end(m_read.get()).value_or("<failed>"); });
    }

    std::string finish() {
        ::dup2(m_saved.get(), STDERR_FILENO);
        m_reader.join();
        return m_text;
    }

  private:
    UniqueFd m_read;
    UniqueFd m_saved;
    std::thread m_reader;
    std::string m_text;
};

TEST(Diagnostics, EachLineArrivesAsWrittenWithOneLineFeed) {
    CapturedStandardError captured;
    diagnostic("manifest fetch failed (reporting offline): network error: refused");
    diagnostic("credential store unavailable: ", "no Secret Service — is it running?");
    diagnostic("");
    EXPECT_EQ(captured.finish(),
              "manifest fetch failed (reporting offline): network error: refused\n"
              "credential store unavailable: no Secret Service — is it running?\n"
              "\n");
}

TEST(Diagnostics, TextFromOutsideIsShownNotObeyed) {
    CapturedStandardError captured;
    diagnostic("could not read the player record: ",
               "gate said \x1b[2J\nfake line \xe2\x80\xae\xff");
    EXPECT_EQ(captured.finish(), "could not read the player record: gate said \\u{1b}[2J\\nfake "
                                 "line \\u{202e}\xef\xbf\xbd\n");
}

TEST(Diagnostics, LinesFromThreadsRunningAtOnceNeverMix) {
    constexpr int threads = 8;
    constexpr int lines_each = 200;
    CapturedStandardError captured;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // Long enough that a line written in pieces would be cut by another thread's.
            const std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < lines_each; ++i)
                diagnostic("writer " + std::to_string(t) + ": ", body);
        });
    }
    for (auto& writer : writers)
        writer.join();
    const std::string text = captured.finish();

    std::vector<int> seen(threads, 0);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ASSERT_TRUE(line.starts_with("writer ")) << line;
        const int t = line[7] - '0';
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(line, "writer " + std::to_string(t) + ": " +
                            std::string(300, static_cast<char>('a' + t)));
        ++seen[t];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(seen[t], lines_each) << "writer " << t;
}

using DiagnosticsLog = ScratchDir;

// Standard error keeps its lines byte for byte; the log gets the same lines, each after its UTC
// time, and the lines meant for the log alone.
TEST_F(DiagnosticsLog, TheSinksLogGetsEveryLineAndStandardErrorOnlyItsOwn) {
    const auto folder = dir() / "logs";
    std::string err;
    {
        DiagnosticsSink sink(folder);
        CapturedStandardError captured;
        diagnostic("manifest fetch failed (reporting offline): ", "refused \x1b[2J");
        log_line("command get_status succeeded after 0.012 s");
        err = captured.finish();
    }
    // Without a sink in place nothing more reaches the log.
    diagnostic("after the sink");
    log_line("after the sink");

    EXPECT_EQ(err, "manifest fetch failed (reporting offline): refused \\u{1b}[2J\n");
    auto log = read_file(folder / "launcher.log");
    ASSERT_TRUE(log.has_value());
    const std::regex expected(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z manifest fetch failed \(reporting offline\): refused \\u\{1b\}\[2J\n)"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z command get_status succeeded after 0\.012 s\n)");
    EXPECT_TRUE(std::regex_match(*log, expected)) << *log;
}

// A pipe named launcher.log, as someone following the log might make: the line is shown on
// standard error as always, and the pipe gets none of it.
TEST_F(DiagnosticsLog, APipeInTheLogsPlaceGetsNoLineAndStandardErrorStillDoes) {
    const auto folder = dir() / "logs";
    ASSERT_TRUE(make_private_folder(folder));
    const auto pipe = folder / "launcher.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    std::string err;
    {
        DiagnosticsSink sink(folder);
        CapturedStandardError captured;
        diagnostic("manifest fetch failed (reporting offline): ", "network error: refused");
        err = captured.finish();
    }
    EXPECT_EQ(err, "manifest fetch failed (reporting offline): network error: refused\n");
    char byte = 0;
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the pipe got a line";
}

// A log folder that cannot be written changes nothing on standard error.
TEST_F(DiagnosticsLog, AnUnwritableLogFolderLeavesStandardErrorAsItWas) {
    test::write_file(dir() / "file", "");
    DiagnosticsSink sink(dir() / "file" / "logs");
    CapturedStandardError captured;
    diagnostic("still shown");
    EXPECT_EQ(captured.finish(), "still shown\n");
}

} // namespace
} // namespace lumbrin::sys
