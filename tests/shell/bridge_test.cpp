/*
 * Drives the bridge between the launcher's page and its services, using a fake host, fake replies
 * and recorded service calls. A message passes from receive() through the origin check, the JSON
 * checks and the capability table to the router, a dialog or a restart, and its outcome comes back
 * through the reply. The refusal tests also check that the service or dialog behind the bridge was
 * never reached. The last test looks up the embedded page files directly, without a bridge.
 */
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host_support.hpp"
#include "lib/router.hpp"
#include "shell/bridge.hpp"
#include "shell/page_files.hpp"

namespace lumbrin::shell {
namespace {

using ::testing::ElementsAre;
using testing::FakeHost;
using testing::FakeReply;
using ::testing::FieldsAre;
using ::testing::Optional;

constexpr std::string_view page = "app://localhost/index.html";

// What the services saw. It is shared with their lambdas, and the mutex and atomics let it be used
// from more than one thread.
struct Calls {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> commands;
    std::atomic<int> restarts = 0;
    std::atomic<bool> restart_on_main = false;
    // Taken when the object is built, so the thread running the test counts as the main thread.
    std::thread::id main = std::this_thread::get_id();
};

// A bridge on a fake host with recording services. The lambdas hold their own reference to calls,
// so the record lives as long as anything that may still write to it.
struct Fixture {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<Bridge> bridge;

    Fixture() {
        Services services{
            .command =
                [calls = calls](std::string name, std::string args,
                                std::function<void(std::expected<std::string, std::string>)> done) {
                    {
                        std::lock_guard lock(calls->mutex);
                        calls->commands.emplace_back(name, args);
                    }
                    // Answers from another thread, as the router does.
                    std::thread([name, done = std::move(done)] {
                        // Only "play" fails, which gives the tests one name for the error path.
                        // The thread is joined before the service returns, so done must not wait
                        // for the main thread, which may be the one blocked in the join.
                        if (name == "play")
                            done(std::unexpected(std::string("no version installed")));
                        else
                            done(std::string(R"({"ok":true})"));
                    }).join();
                },
            .restart = [calls = calls]() -> std::string {
                calls->restart_on_main = std::this_thread::get_id() == calls->main;
                ++calls->restarts;
                // A restart that works replaces the process and never returns, so returned text is
                // the reason it failed.
                return "Permission denied";
            },
        };
        bridge = Bridge::create(host, std::move(services), std::string(page_origin));
    }

    // Sends one message and waits for its answer, so a test can read resolved() or rejected() at
    // once. It does not suit a dialog, whose reply stays open until a button is pressed.
    std::shared_ptr<FakeReply> call(std::string_view message, std::string_view uri = page) {
        auto reply = std::make_shared<FakeReply>();
        bridge->receive(uri, message, reply);
        reply->wait(*host);
        return reply;
    }
};

TEST(Capabilities, TheRoutersNamesAndTheWindowsOwnAreCallable) {
    for (auto name : lib::Router::callable_names())
        EXPECT_THAT(capability(name), Optional(Capability::Router)) << name;
    EXPECT_THAT(capability("updater.check"), Optional(Capability::Router));
    EXPECT_EQ(capability("dialog.message"), Capability::DialogMessage);
    EXPECT_EQ(capability("process.restart"), Capability::ProcessRestart);
}

// Names the page may not call: letter case, hyphens, the opener, other plug-in operations.
TEST(Bridge, RefusesEverythingOutsideTheTableWithoutRunningIt) {
    // Names are matched exactly: other letter case, a trailing space or an empty name is as
    // unknown as an operation that is not offered.
    for (auto name : {"Get_Status", "get-status", "GET_STATUS", "opener.open_url", "open_url",
                      "plugin:opener|open_url", "opener.open_path", "process.exit",
                      "updater.install", "updater.download", "dialog.open", "get_status ", ""}) {
        // A new fixture for each name starts with an empty record, so a command found there can
        // only come from this call.
        Fixture fixture;
        auto reply =
            fixture.call(nlohmann::json{{"cmd", name}, {"args", nlohmann::json::object()}}.dump());
        EXPECT_THAT(reply->rejected(), Optional("unknown command \"" + std::string(name) + "\""));
        EXPECT_TRUE(fixture.calls->commands.empty()) << name;
    }
}

TEST(Bridge, RefusesCallsFromAnyOtherPage) {
    // The first address begins with the same characters as the page's own origin and the second
    // differs only in its port, so comparing prefixes or host names alone would let them in.
    for (auto uri : {"app://localhost.example/", "app://localhost:8080/", "app://other/",
                     "http://localhost:1420/", "https://gate.example/", "about:blank", ""}) {
        Fixture fixture;
        // The command itself is valid, which leaves the address as the only ground for refusal.
        auto reply = fixture.call(R"({"cmd":"get_status"})", uri);
        EXPECT_THAT(reply->rejected(),
                    Optional(std::string("calls are only accepted from the launcher's own page")))
            << uri;
        EXPECT_TRUE(fixture.calls->commands.empty()) << uri;
    }
    // A missing path or a fragment does not change the origin.
    EXPECT_TRUE(is_same_origin("app://localhost", page_origin));
    EXPECT_TRUE(is_same_origin("app://localhost/#main", page_origin));
}

TEST(Bridge, RefusesMalformedCalls) {
    struct Case {
        std::string_view message;
        std::string_view error; // the whole text, or its start for JSON readers' detail
    };
    // The row with "cmd" twice matters because many JSON readers quietly keep one of the two
    // values. Refusing it leaves no doubt about which command was meant.
    for (auto [message, error] : {
             Case{"[]", R"(a request is a JSON object {"id","cmd","args"})"},
             Case{"\"get_status\"", R"(a request is a JSON object {"id","cmd","args"})"},
             Case{"{}", R"(the request has no "cmd" string)"},
             Case{R"({"cmd":5})", R"(the request has no "cmd" string)"},
             Case{R"({"cmd":"get_status","cmd":"play"})", "the request is not JSON: "},
             Case{R"({"cmd":"redeem_invite","args":["x"]})",
                  "the arguments of redeem_invite must be an object"},
             Case{R"({"cmd":"get_status","args":"x"})",
                  "the arguments of get_status must be an object"},
         }) {
        Fixture fixture;
        auto reply = fixture.call(message);
        // Stops here if there was no refusal, since the next line reads the optional's value.
        ASSERT_TRUE(reply->rejected()) << message;
        EXPECT_THAT(*reply->rejected(), ::testing::StartsWith(std::string(error))) << message;
        EXPECT_TRUE(fixture.calls->commands.empty()) << message;
    }
}

TEST(Bridge, CommandsGoToTheRouterAndAnswerOnTheMainThread) {
    Fixture fixture;
    auto status = fixture.call(R"({"cmd":"get_status"})");
    auto redeem = fixture.call(R"({"cmd":"redeem_invite","args":{"code":" AB-12 "}})");
    auto play = fixture.call(R"({"cmd":"play","args":null})");
    auto check = fixture.call(R"({"cmd":"updater.check","args":{}})");
    EXPECT_THAT(status->resolved(), Optional(std::string(R"({"ok":true})")));
    EXPECT_THAT(redeem->resolved(), Optional(std::string(R"({"ok":true})")));
    EXPECT_THAT(play->rejected(), Optional(std::string("no version installed")));
    EXPECT_THAT(check->resolved(), Optional(std::string(R"({"ok":true})")));
    // Missing, null and empty arguments all reach the router as "{}", so it always gets an object.
    // Given arguments pass unchanged, including the blanks around " AB-12 ".
    EXPECT_THAT(fixture.calls->commands,
                ElementsAre(FieldsAre("get_status", "{}"),
                            FieldsAre("redeem_invite", R"({"code":" AB-12 "})"),
                            FieldsAre("play", "{}"), FieldsAre("updater.check", "{}")));
}

TEST(Bridge, MessageDialogAnswersWithThePressedLabel) {
    Fixture fixture;
    auto reply = std::make_shared<FakeReply>();
    // Calls receive() directly, because waiting for the reply would block before the test could
    // press a button.
    fixture.bridge->receive(
        page,
        R"({"cmd":"dialog.message","args":{"title":"Launcher Update","message":"Install?","kind":"info","buttons":{"ok":"Install","cancel":"Later"}}})",
        reply);
    auto dialog = fixture.host->last_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title, "Launcher Update");
    EXPECT_EQ(dialog->message, "Install?");
    EXPECT_EQ(dialog->kind, DialogKind::Info);
    EXPECT_EQ(dialog->ok_label, "Install");
    EXPECT_THAT(dialog->cancel_label, Optional(std::string("Later")));
    // Showing the dialog must not answer the call; only the press does.
    EXPECT_EQ(reply->answers(), 0);
    fixture.host->press("Later");
    // The answer is JSON, so the label arrives with its quotes.
    EXPECT_THAT(reply->resolved(), Optional(std::string("\"Later\"")));

    auto single = std::make_shared<FakeReply>();
    fixture.bridge->receive(
        page,
        R"({"cmd":"dialog.message","args":{"title":"Launcher Update","message":"Launcher update failed: x","kind":"error"}})",
        single);
    // Without "buttons" the dialog has a single "OK" and no cancel label.
    dialog = fixture.host->last_dialog();
    EXPECT_EQ(dialog->kind, DialogKind::Error);
    EXPECT_EQ(dialog->ok_label, "OK");
    EXPECT_FALSE(dialog->cancel_label);
}

TEST(Bridge, MessageDialogRefusesBadArguments) {
    // Title and message are both required strings, the kind must be a known one, and "buttons"
    // must be an object with both labels: giving only "ok" is refused.
    for (auto args : {R"({"message":"m"})", R"({"title":"t"})", R"({"title":"t","message":1})",
                      R"({"title":"t","message":"m","kind":"warning"})",
                      R"({"title":"t","message":"m","buttons":{"ok":"Install"}})",
                      R"({"title":"t","message":"m","buttons":"Install"})"}) {
        Fixture fixture;
        auto reply = fixture.call(std::string(R"({"cmd":"dialog.message","args":)") + args + "}");
        ASSERT_TRUE(reply->rejected()) << args;
        EXPECT_THAT(*reply->rejected(), ::testing::StartsWith("invalid message dialog: ")) << args;
        // The arguments are checked before anything is shown, so a bad call leaves no dialog
        // behind.
        EXPECT_FALSE(fixture.host->last_dialog()) << args;
    }
}

TEST(Bridge, RestartRunsOnTheMainThreadAndReportsAFailedExec) {
    Fixture fixture;
    auto reply = fixture.call(R"({"cmd":"process.restart"})");
    EXPECT_EQ(fixture.calls->restarts, 1);
    EXPECT_TRUE(fixture.calls->restart_on_main);
    // The text the service returned is appended to the bridge's own prefix.
    EXPECT_THAT(reply->rejected(),
                Optional(std::string("could not restart the launcher: Permission denied")));
}

TEST(PageFiles, TheBuiltPageIsEmbeddedWithItsTypes) {
    const PageFile* index = find_page_file("/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->content_type, "text/html");
    // The embedded bytes are read with their stored size, so no terminating zero is needed.
    std::string_view html(reinterpret_cast<const char*>(index->data), index->size);
    EXPECT_THAT(std::string(html), ::testing::HasSubstr("<title>Lumbrin Launcher</title>"));
    // Query and fragment are dropped before the lookup, which yields the same entry and not a
    // copy.
    EXPECT_EQ(find_page_file("/index.html?x=1#top"), index);
    int scripts = 0, sheets = 0;
    for (const auto& file : page_files()) {
        // Each comparison adds 1 when true, so the sums count the files of each type.
        scripts += file.content_type == "text/javascript";
        sheets += file.content_type == "text/css";
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(find_page_file("/missing.js"), nullptr);
    // Paths are compared as they stand and ".." is not resolved, so this does not find the index.
    EXPECT_EQ(find_page_file("/../index.html"), nullptr);
}

} // namespace
} // namespace lumbrin::shell
