/*
 * Drives the router by command name and JSON text and compares its answers word for word, through
 * call_sync on the test's own thread and through call, whose answers arrive by callback on other
 * threads. The first fixture uses a temporary data folder and a gate address where nothing
 * listens, so its commands answer from argument checks and local state. To keep a call in
 * progress, some tests take the operation lock first, start the call, act on it, and use wait_idle
 * before reading the collected answers. A second fixture starts a local gate and installs a build
 * before each test. The last tests put a scripted updater behind the router and record the events
 * it sends.
 */
#include "install/layout.hpp"
#include "lib/router.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/file.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/events.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "keychain/keychain.hpp"
#include "lib/locks.hpp"
#include "lib/managed_dir.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::lib {
namespace {

using namespace std::chrono_literals;

using test::NoEvents;

// Any browser use in these tests is a fault.
class NoBrowser final : public Opener {
  public:
    // ADD_FAILURE marks the test as failed without leaving the function, so an error can still be
    // returned and the calling command can finish.
    std::expected<void, std::string> open_url(const std::string&) override {
        ADD_FAILURE() << "the browser was opened";
        return std::unexpected(std::string("no browser in this test"));
    }
};

// The order of the members matters: temp must exist before its path goes into the environment, and
// events and browser before the router built from them. Destruction runs the other way, so the
// router goes first, while its sinks and the environment are still in place.
class RouterTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    // Nothing listens there: a call that got as far as the gate would fail differently.
    test::ScopedEnv gate{"LUMBRIN_GATE_URL", std::string("http://127.0.0.1:9")};
    NoEvents events;
    NoBrowser browser;
    Router router{events, browser};
};

// Two views of one list: the names the router publishes, and whether is_callable and call_sync
// agree on what lies outside it.
TEST_F(RouterTest, NamesMatchExactly) {
    // Vectors compare element by element, so the order counts too: adding, removing or moving a
    // command needs the same change here.
    EXPECT_EQ(Router::callable_names(),
              (std::vector<std::string_view>{"get_status",
                                             "sign_in",
                                             "sign_out",
                                             "redeem_invite",
                                             "change_name",
                                             "update",
                                             "get_download_info",
                                             "play",
                                             "verify_game",
                                             "repair_game",
                                             "old_builds",
                                             "remove_old_builds",
                                             "logs_folder",
                                             "open_logs_folder",
                                             "get_settings",
                                             "set_settings",
                                             "updater.check",
                                             "updater.download_and_install",
                                             "cancel",
                                             "cancel_update"}));
    for (auto name : Router::callable_names())
        EXPECT_TRUE(Router::is_callable(name)) << name;
    // The window's own operations and the opener are not the router's.
    for (const char* name : {"Get_Status", "GET_STATUS", "get-status", "getStatus", "get_status ",
                             " play", "", "status", "sign-in", "dialog.message", "process.restart",
                             "opener.open_url", "updater.install", "updater.download"}) {
        // Case, dashes and surrounding spaces are not normalised. The error quotes the name
        // exactly as it came, so " play" keeps its leading space and the empty name gives unknown
        // command "".
        EXPECT_FALSE(Router::is_callable(name)) << name;
        auto result = router.call_sync(name, "{}");
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), "unknown command \"" + std::string(name) + "\"");
    }
}

// Arguments are checked in steps, each with its own text: the JSON must parse, it must be an
// object, the named member must be there, and it must be a string.
TEST_F(RouterTest, TextArgumentsAreCheckedBeforeTheCommandRuns) {
    // A null "code" is a wrong type, not a missing argument, and an unrelated member such as
    // "name" does not stand in for it. The get_status row shows that a command given no named
    // argument elsewhere here still refuses anything but an object.
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"redeem_invite", "{}", "command redeem_invite is missing its \"code\" argument"},
        {"redeem_invite", R"({"name":"x"})",
         "command redeem_invite is missing its \"code\" argument"},
        {"redeem_invite", R"({"code":42})",
         "command redeem_invite expects \"code\" as a string, not integer"},
        {"redeem_invite", R"({"code":null})",
         "command redeem_invite expects \"code\" as a string, not null"},
        {"change_name", R"({"name":["a"]})",
         "command change_name expects \"name\" as a string, not array"},
        {"change_name", "[]",
         "invalid arguments for command change_name: expected a JSON "
         "object, got array"},
        {"get_status", "\"x\"",
         "invalid arguments for command get_status: expected a JSON "
         "object, got string"},
    };
    for (const auto& c : cases) {
        auto result = router.call_sync(c.name, c.args);
        ASSERT_FALSE(result.has_value()) << c.name << " " << c.args;
        EXPECT_EQ(result.error(), c.error);
    }
    // The text stops after the colon, so parsing itself fails. Only the start of the message is
    // compared; the detail after it is printed when the check fails.
    auto malformed = router.call_sync("change_name", "{\"name\":");
    ASSERT_FALSE(malformed.has_value());
    EXPECT_TRUE(malformed.error().starts_with("invalid arguments for command change_name: "))
        << malformed.error();
    // With the argument in place the command itself answers (here: its own check of the code).
    EXPECT_EQ(router.call_sync("redeem_invite", R"({"code":"  \n"})"),
              std::unexpected(std::string("enter your invite code")));
}

// The settings as the page and `invoke` call them: answered after each change, kept in the
// managed folder's settings.json, and a speed that is not one refused before anything is written.
TEST_F(RouterTest, SettingsAreAnsweredSetAndRefusedByTheirOwnLines) {
    // The data folder is new for each test, so no limit has been saved yet and the answer is null.
    EXPECT_EQ(router.call_sync("get_settings", "{}"), std::string(R"({"downloadLimit":null})"));
    EXPECT_EQ(router.call_sync("set_settings", R"({"downloadLimit":5242880})"),
              std::string(R"({"downloadLimit":5242880})"));
    // Empty argument text is accepted here and answers just as "{}" does.
    EXPECT_EQ(router.call_sync("get_settings", ""), std::string(R"({"downloadLimit":5242880})"));
    auto folder = managed_dir();
    ASSERT_TRUE(folder) << folder.error();
    // The file is read directly, so the check covers what reached the disk and not only what the
    // router answers.
    const auto file = install::Layout(*folder).settings();
    EXPECT_EQ(nlohmann::json::parse(test::read_file(file))["downloadLimit"], 5242880);

    // The last word of the message depends on the kind of value: an integer out of range is shown
    // itself, as 0 or -1, while any other type is named, so 1.5 gives "number" and "5M" gives
    // "string".
    const struct {
        const char* args;
        const char* error;
    } refused[] = {
        {R"({"downloadLimit":0})", "0"},
        {R"({"downloadLimit":-1})", "-1"},
        {R"({"downloadLimit":1.5})", "number"},
        {R"({"downloadLimit":"5M"})", "string"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(router.call_sync("set_settings", c.args),
                  std::unexpected("command set_settings expects \"downloadLimit\" as an integer "
                                  "from 1 to 9223372036854775807 or null, not " +
                                  std::string(c.error)))
            << c.args;
    }
    // Leaving the member out is an error, while an explicit null is a valid value that removes the
    // limit, as the end of this test shows.
    EXPECT_EQ(router.call_sync("set_settings", "{}"),
              std::unexpected(
                  std::string("command set_settings is missing its \"downloadLimit\" argument")));
    // The limit set before the refusals is still answered, so none of them changed it.
    EXPECT_EQ(router.call_sync("get_settings", "{}"), std::string(R"({"downloadLimit":5242880})"));

    EXPECT_EQ(router.call_sync("set_settings", R"({"downloadLimit":null})"),
              std::string(R"({"downloadLimit":null})"));
    EXPECT_TRUE(nlohmann::json::parse(test::read_file(file))["downloadLimit"].is_null());
}

// Collects answers of calls started with Router::call, which arrive on their own threads.
struct Answers {
    // Guards received while calls are running. Tests read received without it only after
    // wait_idle, when no more answers can arrive.
    std::mutex mutex;
    std::vector<std::pair<std::string, CallResult>> received;

    // The callback keeps a pointer to this object and its own copy of the label, so the Answers
    // must outlive every call started with it. The label tells the answers apart, since they may
    // arrive in any order.
    std::function<void(CallResult)> slot(std::string label) {
        return [this, label](CallResult result) {
            std::lock_guard lock(mutex);
            received.emplace_back(label, std::move(result));
        };
    }
    // Returns copies made under the lock, so a test can look at the progress while other threads
    // are still adding answers.
    std::vector<std::string> labels() {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& [label, _] : received)
            result.push_back(label);
        return result;
    }
};

// Both calls are queued behind a lock the test holds, and the cancel must reach just one of them.
TEST_F(RouterTest, CancelUpdateAnswersNullAndStopsAnUpdateThatWaitsForOpLock) {
    // Nothing is running yet, and the cancel still answers null, not an error.
    EXPECT_EQ(router.call_sync("cancel_update", "{}"), CallResult("null"));

    Answers answers;
    {
        NoEvents quiet;
        // Held until the end of this block. The lock is declared after quiet, so it is released
        // before the sink it was given is destroyed.
        auto held = OpLock::wait(quiet);
        ASSERT_TRUE(held.has_value()) << held.error().text();
        router.call("update", "{}", answers.slot("update"));
        router.call("play", "{}", answers.slot("play"));
        // The update registers before it waits for the lock; give its thread time to start.
        std::this_thread::sleep_for(500ms);
        // This answers while the lock is still held: a cancel must not queue for the lock, or it
        // could never reach a call that waits there.
        EXPECT_EQ(router.call_sync("cancel_update", "{}"), CallResult("null"));
        // Neither call may have answered at this point, so the play is still waiting when the lock
        // is released below.
        EXPECT_TRUE(answers.labels().empty());
    }
    // Must come before received is read: it waits for both calls to finish, and the reads below do
    // not take the mutex.
    router.wait_idle();
    ASSERT_EQ(answers.received.size(), 2u);
    for (const auto& [label, result] : answers.received) {
        // Only the update stops; the play queued beside it runs as it would have.
        if (label == "update")
            EXPECT_EQ(result, std::unexpected(std::string("update cancelled")));
        else
            EXPECT_EQ(result, std::unexpected(std::string("no version installed")));
    }
    // A later update is not cancelled by the earlier request.
    auto later = router.call_sync("update", "{}");
    // An update fails in this fixture with or without a leftover cancel, so only the text can tell
    // the two apart.
    ASSERT_FALSE(later.has_value());
    EXPECT_NE(later.error(), "update cancelled");
}

// Four calls are started while the test holds the lock. The two plays must wait, while the unknown
// command and the blank invite code must be answered at once.
TEST_F(RouterTest, EachCallRunsOnItsOwnThreadAndOnlyOpLockQueuesPlay) {
    Answers answers;
    {
        NoEvents quiet;
        auto held = OpLock::wait(quiet);
        ASSERT_TRUE(held.has_value()) << held.error().text();
        router.call("play", "{}", answers.slot("play 1"));
        router.call("play", "{}", answers.slot("play 2"));
        router.call("nope", "{}", answers.slot("unknown"));
        router.call("redeem_invite", R"({"code":" "})", answers.slot("redeem"));
        // Polls for at most 100 times 20 ms, about two seconds, and stops as soon as two answers
        // are in.
        for (int i = 0; i < 100 && answers.labels().size() < 2; ++i)
            std::this_thread::sleep_for(20ms);
        // Gives a play that failed to wait for the lock time to show up among the early answers.
        std::this_thread::sleep_for(100ms);
        auto early = answers.labels();
        // The two calls may finish in either order, so the labels are sorted before they are
        // compared.
        std::sort(early.begin(), early.end());
        EXPECT_EQ(early, (std::vector<std::string>{"redeem", "unknown"}));
    }
    router.wait_idle();
    ASSERT_EQ(answers.received.size(), 4u);
    for (const auto& [label, result] : answers.received) {
        // The plays answer only after the lock is released, and both get the ordinary error for a
        // folder without a build. The texts of the other two calls are checked in the tests above.
        if (label.starts_with("play")) {
            EXPECT_EQ(result, std::unexpected(std::string("no version installed"))) << label;
        }
    }
}

// Events of the calls, and a wait for the n-th of one name.
class AwaitedEvents final : public EventSink {
  public:
    // May be called from any call's thread. Only the name is kept, and each waiter is woken to
    // count again.
    void emit(std::string_view event, std::string) override {
        std::lock_guard lock(m_mutex);
        m_names.emplace_back(event);
        m_changed.notify_all();
    }
    // Counts from the creation of the sink, not from this call, so an event that came earlier
    // still counts and a caller must ask for the running total. Gives up after ten seconds and
    // returns false, so a missing event fails the test instead of hanging it.
    bool wait_for(std::string_view event, std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] {
            return static_cast<std::size_t>(std::count(m_names.begin(), m_names.end(), event)) >=
                   count;
        });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
};

// Each cancellable call stopped while it waits for another launcher's OpLock answers with its
// own line, whichever of the two names stopped it.
TEST_F(RouterTest, ACancelStopsEachCancellableCallWithItsOwnLine) {
    auto dir = managed_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    // An flock belongs to the open file description, so this separate descriptor shuts the router
    // out even though both are in one process. The file is created if it does not exist yet.
    sys::UniqueFd other(::open(install::Layout(*dir).operation_lock().c_str(),
                               O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_NB makes this fail at once if something already holds the lock. It is then kept through
    // all the cases, so a call can finish only by being cancelled.
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    AwaitedEvents waits;
    // The fixture's router reports to a sink that cannot be waited on, so this test builds its
    // own.
    Router waiting_router(waits, browser);
    const struct {
        const char* command;
        const char* cancel;
        const char* line;
    } cases[] = {
        {"update", "cancel", "update cancelled"},
        {"update", "cancel_update", "update cancelled"},
        {"verify_game", "cancel", "verify cancelled"},
        {"verify_game", "cancel_update", "verify cancelled"},
        {"repair_game", "cancel", "repair cancelled"},
        {"repair_game", "cancel_update", "repair cancelled"},
    };
    // Runs on across the cases because the sink never forgets an event: the third case waits for
    // the third "op-lock-waiting".
    std::size_t started = 0;
    for (const auto& c : cases) {
        // The callback refers to this promise, so each case must receive its answer before its
        // turn of the loop ends.
        std::promise<CallResult> answered;
        auto answer = answered.get_future();
        waiting_router.call(c.command, "{}",
                            [&answered](CallResult result) { answered.set_value(result); });
        // The cancel is sent only once the call is known to be waiting. Sent earlier, it could
        // find nothing to stop, and the call would then wait on.
        ASSERT_TRUE(waits.wait_for("op-lock-waiting", ++started)) << c.command;
        EXPECT_EQ(waiting_router.call_sync(c.cancel, "{}"), CallResult("null"));
        // A bounded wait comes before get, which would otherwise block forever on a call that
        // ignored the cancel.
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.command;
        EXPECT_EQ(answer.get(), std::unexpected(std::string(c.line)))
            << c.command << " by " << c.cancel;
    }
    waiting_router.wait_idle();
    // With nothing running, either name answers null and stops nothing later.
    EXPECT_EQ(router.call_sync("cancel", "{}"), CallResult("null"));
}

} // namespace
} // namespace lumbrin::lib

namespace lumbrin::lib {
namespace {

// The router with the local gate behind it and a real installed build from it.
class RouterWithGate : public ::testing::Test {
  protected:
    // The order matters: the gate must run before its address is known, and the address, the key
    // and the key file must be in place before the update that installs the build.
    void SetUp() override {
        ASSERT_TRUE(keychain::clear_session().has_value());
        gate = test::start_gate();
        url.set(gate->url());
        gate->add_invite_key("KEY-1");
        auto dir = managed_dir();
        ASSERT_TRUE(dir.has_value()) << dir.error();
        // The same key the gate was just given, stored with a line end after it.
        test::write_file(*dir / "invite_key", "KEY-1\n");
        auto installed = router.call_sync("update", "{}");
        ASSERT_TRUE(installed.has_value()) << installed.error();
        // Forgets the requests of the installation, so the counts in the tests start from zero.
        gate->clear_requests();
    }

    // Runs an event's hook on the call's own thread, as the call sends it.
    class HookedEvents final : public EventSink {
      public:
        // Empty during SetUp, so the first update runs without interference. A test sets it later
        // and may call the router from inside it.
        std::function<void(std::string_view)> hook;
        void emit(std::string_view event, std::string) override {
            if (hook)
                hook(event);
        }
    };

    test::TempDir temp;
    test::ScopedEnv data{"LUMBRIN_TEST_DATA_HOME", temp.path().string()};
    // Starts without a value, since the gate's address is not known until SetUp has started it.
    test::ScopedEnv url{"LUMBRIN_GATE_URL", std::nullopt};
    // Declared before the router, so the gate is still there while the router is being destroyed.
    std::unique_ptr<devgate::DevGate> gate;
    HookedEvents events;
    NoBrowser browser;
    Router router{events, browser};
};

// The manifest that decides the build is current is the one the report shows: one request.
TEST_F(RouterWithGate, AnUpdateOfTheCurrentBuildFetchesTheManifestOnce) {
    auto report = router.call_sync("update", "{}");
    ASSERT_TRUE(report.has_value()) << report.error();
    auto json = nlohmann::json::parse(*report);
    EXPECT_EQ(json["status"], "upToDate");
    EXPECT_EQ(json["installedVersion"], gate->current_build().version);
    // The first count shows a single manifest request; the total below shows that nothing else,
    // such as a file, was requested either.
    EXPECT_EQ(gate->requests_to("/manifest").size(), 1u);
    EXPECT_EQ(gate->requests().size(), 1u);
}

// A cancel that arrives while the files are being read stops the verify, which says so.
TEST_F(RouterWithGate, ACancelDuringAVerifyStopsItAsAVerify) {
    // Counts progress events, not cancels sent. The increment comes after the comparison, so just
    // the first event sends a cancel.
    int cancels = 0;
    events.hook = [&](std::string_view event) {
        if (event == "verify-progress" && cancels++ == 0) {
            // This runs inside the verify that is being cancelled, so the cancel must answer
            // without waiting for that verify to end.
            EXPECT_EQ(router.call_sync("cancel", "{}"), CallResult("null"));
        }
    };
    EXPECT_EQ(router.call_sync("verify_game", "{}"),
              std::unexpected(std::string("verify cancelled")));
    // A second progress event after the cancel would make this 2, so the verify stopped before
    // reporting again.
    EXPECT_EQ(cancels, 1);
    // The next verify runs to its end.
    events.hook = nullptr;
    auto checked = router.call_sync("verify_game", "{}");
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(nlohmann::json::parse(*checked)["damaged"], nlohmann::json::array());
}

} // namespace
} // namespace lumbrin::lib

namespace lumbrin::lib {
namespace {

// The launcher's own update as a stand-in for the updater library, whose own suite runs it
// against a real update host: here only what the router adds around it is under test.
class ScriptedUpdater final : public SelfUpdater {
  public:
    // What the next check answers; empty means there is no update.
    std::optional<updater::Offer> offer;
    // Counts each attempt that reaches the updater, including those that fail.
    int installs = 0;

    std::expected<std::optional<updater::Offer>, std::string> check() override { return offer; }
    // Version 9.9.9 fails before any progress is reported. Any other version reports a length of
    // 300, three chunks of 100 and the end.
    std::expected<void, std::string>
    download_and_install(const updater::Offer& offered,
                         const updater::Progress& progress) override {
        ++installs;
        if (offered.version == "9.9.9")
            return std::unexpected(std::string("the download's signature is invalid"));
        progress.started(300);
        for (int i = 0; i < 3; ++i)
            progress.chunk(100);
        progress.finished();
        return {};
    }
};

struct Emitted {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

// Writes into an Emitted owned by the test, which must outlive this sink. Events keep their order,
// each with its payload text.
class RecordedEvents final : public EventSink {
  public:
    explicit RecordedEvents(Emitted& emitted) : m_emitted(emitted) {}
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_emitted.mutex);
        m_emitted.events.emplace_back(event, std::move(payload_json));
    }

  private:
    Emitted& m_emitted;
};

// Sets only these three fields; anything else in an offer keeps its default value.
updater::Offer offer_of(std::string version, std::optional<std::string> notes,
                        std::optional<std::string> date) {
    updater::Offer offer;
    offer.version = std::move(version);
    offer.notes = std::move(notes);
    offer.date = std::move(date);
    return offer;
}

TEST(RouterSelfUpdate, TheCheckKeepsTheOfferForTheInstall) {
    Emitted emitted;
    RecordedEvents events(emitted);
    NoBrowser browser;
    ScriptedUpdater updates;
    Router router(events, browser, &updates);

    // The install takes no version from its caller, so without an earlier check there is nothing
    // to install.
    EXPECT_EQ(
        router.call_sync("updater.download_and_install", "{}"),
        std::unexpected(std::string("no launcher update has been offered: check for one first")));
    EXPECT_EQ(router.call_sync("updater.check", "{}"), CallResult("null"));
    EXPECT_EQ(
        router.call_sync("updater.download_and_install", "{}"),
        std::unexpected(std::string("no launcher update has been offered: check for one first")));
    // Both refusals came from the router, before the updater was asked.
    EXPECT_EQ(updates.installs, 0);

    updates.offer = offer_of("0.4.0", std::nullopt, "2026-12-01");
    // The notes are sent to the page as "body", and a field without a value is sent as null, not
    // left out.
    EXPECT_EQ(router.call_sync("updater.check", "{}"),
              CallResult(R"({"version":"0.4.0","body":null,"date":"2026-12-01"})"));
    EXPECT_EQ(router.call_sync("updater.download_and_install", "{}"), CallResult("null"));
    // Each chunkLength is the size of that chunk, not a running total: 100 three times for a
    // length of 300. The call has returned, so the list is read without its mutex.
    EXPECT_EQ(emitted.events,
              (std::vector<std::pair<std::string, std::string>>{
                  {"updater-progress", R"({"event":"Started","data":{"contentLength":300}})"},
                  {"updater-progress", R"({"event":"Progress","data":{"chunkLength":100}})"},
                  {"updater-progress", R"({"event":"Progress","data":{"chunkLength":100}})"},
                  {"updater-progress", R"({"event":"Progress","data":{"chunkLength":100}})"},
                  {"updater-progress", R"({"event":"Finished","data":{}})"},
              }));

    // The new check must replace the kept offer. Had 0.4.0 stayed, the install below would succeed
    // instead of passing on the updater's error unchanged.
    updates.offer = offer_of("9.9.9", "Fixes.\n\n", std::nullopt);
    EXPECT_EQ(router.call_sync("updater.check", "{}"),
              CallResult(R"({"version":"9.9.9","body":"Fixes.\n\n","date":null})"));
    EXPECT_EQ(router.call_sync("updater.download_and_install", "{}"),
              std::unexpected(std::string("the download's signature is invalid")));
}

TEST(RouterSelfUpdate, AHostWithoutAnUpdaterRefusesBothCalls) {
    NoEvents events;
    NoBrowser browser;
    // No updater is given here, and the router must refuse both calls itself.
    Router router(events, browser);
    for (auto name : {"updater.check", "updater.download_and_install"})
        EXPECT_EQ(router.call_sync(name, "{}"),
                  std::unexpected(std::string("this launcher cannot update itself here")))
            << name;
}

} // namespace
} // namespace lumbrin::lib
