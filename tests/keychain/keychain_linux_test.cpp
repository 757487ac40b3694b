// Runs against the real Secret Service of the test session (scripts/with-secret-service starts
// a private D-Bus session with gnome-keyring) and checks items from outside with secret-tool;
// what every platform's store does is in session_store_test.cpp.
#include "keychain/keychain.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::keychain {
namespace {

using namespace std::chrono_literals;
using test::FailsWith;

// The suites are a test build, which keeps an item of its own; the player's is the launcher's.
constexpr const char* service = "com.tallowgames.lumbrin.tests";
constexpr const char* players_service = "com.tallowgames.lumbrin";
constexpr const char* account = "session";

// Standard output alone, as secret-tool's answers are compared byte for byte; what the programs
// say on standard error goes to the test's own.
test::RunResult run(const std::vector<std::string>& args, const std::string& input = {}) {
    return test::run(args, {.input = input, .errors = test::Errors::Inherited});
}

void outside_store(const std::string& secret) {
    auto r =
        run({"secret-tool", "store", "--label=outside", "service", service, "account", account},
            secret);
    ASSERT_EQ(r.status, 0) << "secret-tool store failed";
}

test::RunResult outside_lookup() {
    return run({"secret-tool", "lookup", "service", service, "account", account});
}

// How many items with our attributes exist, locked or not, in every collection.
int item_count() {
    auto r = run({"secret-tool", "search", "--all", "service", service, "account", account});
    int count = 0;
    for (std::size_t at = 0; (at = r.output.find("\n[/", at)) != std::string::npos; ++at)
        ++count;
    return count + (r.output.starts_with("[/") ? 1 : 0);
}

// The password scripts/with-secret-service unlocks its throw-away keyring with.
std::string keyring_password() {
    const char* p = std::getenv("LUMBRIN_TEST_KEYRING_PASSWORD");
    return p ? p : "throwaway-keyring";
}

// Replaces the running gnome-keyring-daemon by a new one, which also unlocks the keyring.
void restart_daemon() {
    auto r = run({"gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"},
                 keyring_password());
    ASSERT_EQ(r.status, 0) << "gnome-keyring-daemon --replace failed";
    auto w = run({"gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"});
    ASSERT_EQ(w.status, 0);
}

class Keychain : public testing::Test {
  protected:
    void SetUp() override {
        auto owner = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"});
        ASSERT_EQ(owner.output, "(true,)\n")
            << "No Secret Service is reachable on the session bus: run these tests through "
               "scripts/with-secret-service (or scripts/test), which starts a private one.";
        // secret-tool exits 1 when there was nothing to clear; the count below is what matters.
        run({"secret-tool", "clear", "service", service, "account", account});
        ASSERT_EQ(item_count(), 0);
    }
    void TearDown() override { (void)clear_session(); }
};

TEST_F(Keychain, StoresAndLoadsTokensByteForByte) {
    const std::vector<std::string> tokens = {
        "abc.def-ghi_jkl", "  leading and trailing spaces  ", "tab\tinside and\nnewline",
        "ünïcødé ✓ 鍵",    std::string(8192, 'x') + "end",
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.substr(0, 40));
        ASSERT_TRUE(store_session(token).has_value());
        auto loaded = load_session();
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
        EXPECT_EQ(*loaded, token);
    }
    EXPECT_EQ(item_count(), 1);
}

TEST_F(Keychain, NoItemMeansNoSession) {
    auto loaded = load_session();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(*loaded, std::nullopt);
}

TEST_F(Keychain, ItemStoredByLauncherIsReadBySecretTool) {
    ASSERT_TRUE(store_session(" spaced token ").has_value());
    auto r = outside_lookup();
    ASSERT_EQ(r.status, 0);
    // secret-tool adds a line feed only when writing to a terminal.
    EXPECT_EQ(r.output, " spaced token ");
}

TEST_F(Keychain, ItemStoredBySecretToolIsReadAndReplacedByLauncher) {
    outside_store("from outside ");
    auto loaded = load_session();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(*loaded, "from outside ");

    ASSERT_TRUE(store_session("from launcher").has_value());
    EXPECT_EQ(outside_lookup().output, "from launcher");
    EXPECT_EQ(item_count(), 1);
}

// Running the suites on a developer's machine leaves the player's saved session as it was: the
// test build neither reads, nor replaces, nor clears it.
TEST_F(Keychain, TheTestBuildNeverTouchesThePlayersItem) {
    auto r = run(
        {"secret-tool", "store", "--label=player", "service", players_service, "account", account},
        "the player's token");
    ASSERT_EQ(r.status, 0);
    auto loaded = load_session();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(*loaded, std::nullopt);
    ASSERT_TRUE(store_session("a test's token").has_value());
    ASSERT_TRUE(clear_session().has_value());
    EXPECT_EQ(run({"secret-tool", "lookup", "service", players_service, "account", account}).output,
              "the player's token");
    run({"secret-tool", "clear", "service", players_service, "account", account});
}

TEST_F(Keychain, StoreReplacesTheExistingItem) {
    ASSERT_TRUE(store_session("first").has_value());
    ASSERT_TRUE(store_session("second").has_value());
    EXPECT_EQ(item_count(), 1);
    EXPECT_EQ(load_session().value(), "second");
}

TEST_F(Keychain, BlankItemIsNoSessionAndStaysInPlace) {
    for (std::string blank : {"", "   ", "\t\r\n ", "\u00a0\u3000\u2003"}) {
        SCOPED_TRACE("[" + blank + "]");
        outside_store(blank);
        auto loaded = load_session();
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
        EXPECT_EQ(*loaded, std::nullopt);
        EXPECT_EQ(outside_lookup().output, blank);
        EXPECT_EQ(item_count(), 1);
    }
    ASSERT_TRUE(store_session("real").has_value());
    EXPECT_EQ(load_session().value(), "real");
    EXPECT_EQ(item_count(), 1);
}

TEST_F(Keychain, BlankTokenIsRefusedAndTheSavedOneKept) {
    ASSERT_TRUE(store_session("keep me").has_value());
    for (std::string blank : {"", " ", "\t \n", "\u00a0", "\u2028\u3000"}) {
        SCOPED_TRACE("[" + blank + "]");
        auto stored = store_session(blank);
        ASSERT_THAT(stored, FailsWith(KeychainError::Kind::EmptySession));
        EXPECT_EQ(stored.error().text(), "the gate returned an empty session");
    }
    EXPECT_EQ(load_session().value(), "keep me");
}

TEST_F(Keychain, TokenThatIsNotUtf8IsRefusedAndTheSavedOneKept) {
    ASSERT_TRUE(store_session("keep me").has_value());
    auto stored = store_session("tok\xff\xfe");
    ASSERT_THAT(stored, FailsWith(KeychainError::Kind::SaveFailed));
    EXPECT_EQ(stored.error().text(),
              "could not save the sign-in: the session is not valid UTF-8 text");
    EXPECT_EQ(load_session().value(), "keep me");
}

TEST_F(Keychain, SavedDataThatIsNotUtf8FailsTheRead) {
    outside_store("tok\xc3\x28");
    auto loaded = load_session();
    ASSERT_THAT(loaded, FailsWith(KeychainError::Kind::ReadFailed));
    EXPECT_EQ(loaded.error().text(),
              "could not read the saved sign-in: the saved data is not valid UTF-8 text");
}

TEST_F(Keychain, ClearRemovesTheItemAndSucceedsWhenThereIsNone) {
    ASSERT_TRUE(store_session("bye").has_value());
    ASSERT_TRUE(clear_session().has_value());
    EXPECT_EQ(item_count(), 0);
    EXPECT_EQ(load_session().value(), std::nullopt);
    auto again = clear_session();
    EXPECT_TRUE(again.has_value()) << again.error().text();
}

TEST_F(Keychain, ConcurrentCallsNeitherFailNorDuplicate) {
    const std::vector<std::string> tokens = {"token-a", "token-b"};
    std::vector<std::string> failures;
    std::mutex mutex;
    auto note = [&](std::string failure) {
        std::lock_guard lock(mutex);
        failures.push_back(std::move(failure));
    };
    std::vector<std::thread> threads;
    for (const auto& token : tokens) {
        threads.emplace_back([&, token] {
            for (int i = 0; i < 15; ++i) {
                if (auto stored = store_session(token); !stored)
                    note(stored.error().text());
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                auto loaded = load_session();
                if (!loaded)
                    note(loaded.error().text());
                else if (*loaded && *loaded != tokens[0] && *loaded != tokens[1])
                    note("unexpected token " + **loaded);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(item_count(), 1);
}

TEST_F(Keychain, KeepsWorkingAfterTheServiceRestarts) {
    ASSERT_TRUE(store_session("before restart").has_value());
    restart_daemon();
    auto loaded = load_session();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(*loaded, "before restart");
    ASSERT_TRUE(store_session("after restart").has_value());
    EXPECT_EQ(outside_lookup().output, "after restart");
    EXPECT_EQ(item_count(), 1);
}

TEST_F(Keychain, LockedKeyringIsReportedAsUnavailableNotAsSignedOut) {
    ASSERT_TRUE(store_session("locked away").has_value());
    auto locked =
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(locked.status, 0);

    const std::string expected = "the OS credential store is unavailable: the keyring that "
                                 "holds the saved sign-in is locked";
    auto loaded = load_session();
    ASSERT_THAT(loaded, FailsWith(KeychainError::Kind::Locked));
    EXPECT_EQ(loaded.error().text(), expected);
    auto stored = store_session("second item?");
    ASSERT_THAT(stored, FailsWith(KeychainError::Kind::Locked));
    EXPECT_EQ(stored.error().text(), expected);
    EXPECT_EQ(item_count(), 1);

    restart_daemon(); // unlocks the keyring again for the tests that follow
    EXPECT_EQ(load_session().value(), "locked away");
}

// These run in a fresh process each (death-test style "threadsafe" re-runs the test binary),
// because the bus address is read only when a process first connects.
class KeychainWithoutService : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void expect_unavailable_within(const char* bus_address, std::chrono::milliseconds limit) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address, 1);
    const auto start = std::chrono::steady_clock::now();
    auto loaded = load_session();
    auto cleared = clear_session();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto unavailable = KeychainError::Kind::Unavailable;
    bool ok = !loaded && loaded.error().kind() == unavailable && !cleared &&
              cleared.error().kind() == unavailable && elapsed < limit;
    fprintf(stderr, "load: %s\nclear: %s\n", loaded ? "ok" : loaded.error().text().c_str(),
            cleared ? "ok" : cleared.error().text().c_str());
    std::exit(ok ? 0 : 1);
}

TEST_F(KeychainWithoutService, MissingBusFailsAtOnce) {
    EXPECT_EXIT(expect_unavailable_within("unix:path=/nonexistent/lumbrin-bus", 2s),
                testing::ExitedWithCode(0), "load: the OS credential store is unavailable: ");
}

TEST_F(KeychainWithoutService, SilentBusFailsWithinTheTimeLimit) {
    // A socket that accepts connections (the kernel queues them) but never says a word.
    test::TempDir dir;
    const std::string path = (dir / "bus").string();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    const std::string bus = "unix:path=" + path;
    // Two operations at 5 s each; libsecret's own D-Bus time-out would take 25 s per call.
    EXPECT_EXIT(expect_unavailable_within(bus.c_str(), 14s), testing::ExitedWithCode(0),
                "load: the OS credential store is unavailable: the Secret Service did not "
                "answer within 5 seconds");
    close(fd);
}

} // namespace
} // namespace lumbrin::keychain
