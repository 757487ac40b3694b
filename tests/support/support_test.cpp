// The shared test support itself: what the matchers say when they fail, and that the
// directory, the environment and the port are what they promise.
#include <cstdlib>
#include <expected>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/certificate.hpp"
#include "support/crc32.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/matchers.hpp"
#include "support/run.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An error shaped as the modules' errors are.
class SampleError {
  public:
    enum class Kind { Missing, Refused };
    explicit SampleError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    std::string text() const { return m_kind == Kind::Missing ? "no such thing" : "refused"; }

  private:
    Kind m_kind;
};

// A failure record with a `kind` field and an `error` inside it.
struct SampleFailure {
    enum class Kind { Final, Transient };
    Kind kind = Kind::Final;
    SampleError error{SampleError::Kind::Refused};
};

template<typename Matcher, typename Value> std::string explain(const Matcher& m, const Value& v) {
    ::testing::StringMatchResultListener listener;
    ::testing::Matcher<const Value&>(m).MatchAndExplain(v, &listener);
    return listener.str();
}

TEST(Crc32, ForcedTailsGiveTheWantedCrcWhateverComesBefore) {
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u); // the check value every CRC-32 table lists
    for (std::uint32_t target : {0u, 0xCBF43926u, 0xFFFFFFFFu, 0x12345678u}) {
        for (std::string prefix :
             {std::string(), std::string("#!/bin/sh\nexit\n#"), std::string(1000, 'x')}) {
            auto forged = with_forced_crc32(prefix, target);
            EXPECT_EQ(forged.size(), prefix.size() + 4);
            EXPECT_TRUE(forged.starts_with(prefix));
            EXPECT_EQ(crc32_of(forged), target) << prefix.size();
        }
    }
}

TEST(Matchers, IsOkPrintsTheErrorText) {
    std::expected<int, SampleError> failed =
        std::unexpected(SampleError(SampleError::Kind::Missing));
    std::expected<void, SampleError> done;
    std::expected<void, std::string> refused = std::unexpected("the gate said no");
    EXPECT_THAT(done, IsOk());
    EXPECT_THAT((std::expected<int, SampleError>(3)), IsOk());
    EXPECT_THAT(failed, Not(IsOk()));
    EXPECT_EQ(explain(IsOk(), failed), "which failed: no such thing");
    EXPECT_EQ(explain(IsOk(), refused), "which failed: the gate said no");
}

TEST(Matchers, FailsWithComparesTheKind) {
    using Result = std::expected<int, SampleError>;
    Result missing = std::unexpected(SampleError(SampleError::Kind::Missing));
    EXPECT_THAT(missing, FailsWith(SampleError::Kind::Missing));
    EXPECT_THAT(missing, Not(FailsWith(SampleError::Kind::Refused)));
    EXPECT_THAT(Result(1), Not(FailsWith(SampleError::Kind::Missing)));
    EXPECT_EQ(explain(FailsWith(SampleError::Kind::Missing), Result(1)), "which succeeded");
    EXPECT_THAT(explain(FailsWith(SampleError::Kind::Refused), missing),
                HasSubstr(": no such thing"));

    std::expected<void, SampleFailure> transient = std::unexpected(SampleFailure{});
    EXPECT_THAT(transient, FailsWith(SampleFailure::Kind::Final));
    EXPECT_THAT(explain(FailsWith(SampleFailure::Kind::Transient), transient),
                HasSubstr(": refused"));
}

TEST(Matchers, HasValueComparesOrMatchesTheValue) {
    using Result = std::expected<std::string, std::string>;
    EXPECT_THAT(Result("abc"), HasValue("abc"));
    EXPECT_THAT(Result("abc"), HasValue(StartsWith("a")));
    EXPECT_THAT(Result("abc"), Not(HasValue("abd")));
    Result failed = std::unexpected("cannot read");
    EXPECT_THAT(failed, Not(HasValue("abc")));
    EXPECT_EQ(explain(HasValue("abc"), failed), "which failed: cannot read");
    EXPECT_THAT(explain(HasValue("abd"), Result("abc")), HasSubstr("\"abc\""));
}

TEST(TempDir, IsFreshAndGoesWithReadOnlyContents) {
    fs::path kept;
    {
        TempDir one;
        TempDir two;
        kept = one.path();
        EXPECT_NE(one.path(), two.path());
        EXPECT_TRUE(fs::is_directory(one.path()));
        EXPECT_TRUE(fs::is_empty(one.path()));
        EXPECT_EQ(one / "a", one.path() / "a");
        write_file(one / "locked" / "file", "x", fs::perms::owner_read);
        fs::permissions(one / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, WriteCreatesFoldersAndReadGivesTheBytesBack) {
    TempDir dir;
    const std::string bytes("line\r\n\0end", 10);
    write_file(dir / "a" / "b" / "file", bytes, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(read_file(dir / "a" / "b" / "file"), bytes);
    EXPECT_EQ(fs::status(dir / "a" / "b" / "file").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(read_file(dir / "missing"), "");
}

TEST(ScopedEnv, RestoresTheOldValueOrItsAbsence) {
    ::unsetenv("LUMBRIN_SUPPORT_TEST");
    {
        ScopedEnv set("LUMBRIN_SUPPORT_TEST", "one");
        EXPECT_STREQ(std::getenv("LUMBRIN_SUPPORT_TEST"), "one");
        {
            ScopedEnv unset("LUMBRIN_SUPPORT_TEST", std::nullopt);
            EXPECT_EQ(std::getenv("LUMBRIN_SUPPORT_TEST"), nullptr);
            unset.set("two");
            EXPECT_STREQ(std::getenv("LUMBRIN_SUPPORT_TEST"), "two");
        }
        EXPECT_STREQ(std::getenv("LUMBRIN_SUPPORT_TEST"), "one");
    }
    EXPECT_EQ(std::getenv("LUMBRIN_SUPPORT_TEST"), nullptr);
}

TEST(Gate, ClosedPortRefusesConnections) {
    std::uint16_t port = closed_port();
    ASSERT_NE(port, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(Gate, StartsOnLoopbackWithItsOwnPort) {
    auto gate = start_gate();
    EXPECT_NE(gate->port(), 0);
    EXPECT_THAT(gate->url(), StartsWith("http://127.0.0.1:"));
}

TEST(Certificate, IsMadeForLoopback) {
    auto files = test_certificate();
    EXPECT_THAT(read_file(files.certificate), StartsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_THAT(read_file(files.private_key), HasSubstr("PRIVATE KEY-----"));
}

TEST(Run, GivesTheStatusAndWhatTheProgramWrote) {
    const std::vector<std::string> both = {"sh", "-c", "printf out; printf err >&2; exit 3"};
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        RunOptions options;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"errors join the output", both, {}, 3, "outerr"},
        {"errors left to the test", both, {.errors = Errors::Inherited}, 3, "out"},
        {"input is handed over", {"cat"}, {.input = "line\n"}, 0, "line\n"},
        {"no input is an empty one", {"cat"}, {}, 0, ""},
        {"an exact path needs no lookup", {"/bin/sh", "-c", "exit 0"}, {}, 0, ""},
        {"a signal is no exit status", {"sh", "-c", "kill -KILL $$"}, {}, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = run(c.argv, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(Run, ReplacesTheTestsOwnVariableAndRunsInTheFolderAsked) {
    ScopedEnv own("LUMBRIN_SUPPORT_TEST", "own");
    TempDir dir;
    auto result = run(
        {"sh", "-c", "env | grep -c ^LUMBRIN_SUPPORT_TEST=; echo \"$LUMBRIN_SUPPORT_TEST\"; pwd"},
        {.environment = {{"LUMBRIN_SUPPORT_TEST", "changed"}}, .working_dir = dir.path()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "1\nchanged\n" + dir.path().string() + "\n");
}

TEST(Run, AProgramThatCannotStartSaysSo) {
    auto result = run({"lumbrin-no-such-program"});
    EXPECT_EQ(result.status, -1);
    EXPECT_THAT(result.output, StartsWith("cannot start lumbrin-no-such-program: "));
    TempDir dir;
    auto elsewhere = run({"sh", "-c", "exit 0"}, {.working_dir = dir / "missing"});
    EXPECT_EQ(elsewhere.status, -1);
    EXPECT_THAT(elsewhere.output, StartsWith("cannot start sh: "));
}

} // namespace
} // namespace lumbrin::test
