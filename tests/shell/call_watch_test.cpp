#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host_support.hpp"
#include "shell/call_watch.hpp"
#include "shell/events.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::shell {

namespace {

using ::testing::ElementsAre;
using testing::FakeHost;
using ::testing::IsEmpty;
using ::testing::Optional;
using Result = std::expected<std::string, std::string>;

// The page's calls through the watch, each answered from a thread of its own, as the router
// answers, with the result the test chose for that name.
struct Fixture {
    // Members are initialised in this order, and each later one uses those before it. The command
    // also captures this, so a fixture must stay where it was built.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<DownloadBadge> badge = std::make_shared<DownloadBadge>(host);
    std::shared_ptr<EventQueue> events =
        EventQueue::create(host, [badge = badge](const std::string& name, const std::string& json) {
            badge->delivered(name, json);
        });
    std::map<std::string, Result> answers;
    CommandService command = watch_calls(
        [this](std::string name, std::string, std::function<void(Result)> done) {
            // The result is looked up before the thread starts, and a name without a prepared
            // answer throws there. The join means that done has run by the time the service
            // returns.
            std::thread([result = answers.at(name), done = std::move(done)] {
                done(result);
            }).join();
        },
        host, badge);

    // Calls `name` and runs the main thread's work until it is answered.
    std::optional<Result> call(const std::string& name) {
        // Stays empty if no answer has arrived when settle() returns, which the tests would see as
        // a failure.
        std::optional<Result> answer;
        command(name, "{}", [&](Result result) { answer = std::move(result); });
        host->settle();
        return answer;
    }
};

// Returns the lines without their line ends; a file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(CallWatch, ACallEndingBehindTheWindowIsToldAndRecorded) {
    test::TempDir dir;
    test::ScopedEnv log("LUMBRIN_NOTIFICATION_LOG", (dir / "notices.jsonl").string());
    Fixture fixture;
    fixture.answers["update"] = std::string(R"({"installedVersion":"1.2.0"})");
    fixture.answers["repair_game"] = std::unexpected(std::string("no \"version\" installed"));

    EXPECT_THAT(fixture.call("update"), Optional(fixture.answers["update"]));
    EXPECT_THAT(fixture.call("repair_game"), Optional(fixture.answers["repair_game"]));

    // A success puts the installed version in the title and leaves the body empty, while a failure
    // has a fixed title and the error as its body.
    EXPECT_THAT(
        fixture.host->notices(),
        ElementsAre(Notice{"update", "Lumbrin 1.2.0 is ready to play", ""},
                    Notice{"repair_game", "The game's repair failed", "no \"version\" installed"}));
    // The log has one JSON object per line, so quotes inside an error have to be escaped.
    EXPECT_THAT(
        lines_of(dir / "notices.jsonl"),
        ElementsAre(R"({"title":"Lumbrin 1.2.0 is ready to play","body":""})",
                    R"({"title":"The game's repair failed","body":"no \"version\" installed"})"));
}

TEST(CallWatch, NothingIsToldWhileTheWindowIsInFrontOrForAPause) {
    test::TempDir dir;
    test::ScopedEnv log("LUMBRIN_NOTIFICATION_LOG", (dir / "notices.jsonl").string());
    Fixture fixture;
    fixture.answers["update"] = std::string(R"({"installedVersion":"1.2.0"})");
    fixture.answers["repair_game"] = std::unexpected(std::string("repair cancelled"));
    fixture.answers["get_status"] = std::string("{}");

    // Three separate reasons for silence: the window is in front, the error says the call was
    // cancelled, and get_status is not a call whose end is announced.
    fixture.host->set_in_front(true);
    EXPECT_TRUE(fixture.call("update"));
    fixture.host->set_in_front(false);
    EXPECT_TRUE(fixture.call("repair_game"));
    EXPECT_TRUE(fixture.call("get_status"));

    EXPECT_THAT(fixture.host->notices(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir / "notices.jsonl"));
}

TEST(CallWatch, TheIconFollowsTheDownloadAndClearsWhenItsCallEnds) {
    Fixture fixture;
    fixture.answers["update"] = std::string(R"({"installedVersion":"1.2.0"})");
    fixture.answers["verify_game"] = std::string(R"({"damaged":[]})");
    // Keeps the update's callback, so the call stays open until the test ends it.
    std::function<void(Result)> finish;
    // The update runs until the test ends it; its progress reaches the page meanwhile.
    fixture.command = watch_calls(
        [&](std::string, std::string, std::function<void(Result)> done) { finish = done; },
        fixture.host, fixture.badge);
    fixture.command("update", "{}", [](Result) {});
    // In percent these give 0, 25, 25 again (101 of 400 is 25.25), nothing for an unknown total,
    // and 100.
    for (auto payload : {R"({"downloaded":0,"total":400})", R"({"downloaded":100,"total":400})",
                         R"({"downloaded":101,"total":400})", R"({"downloaded":10,"total":null})",
                         R"({"downloaded":400,"total":400})"}) {
        fixture.events->emit("update-progress", payload);
        fixture.host->settle();
    }
    // Another call's progress is not the game's download.
    fixture.events->emit("verify-progress", R"({"downloaded":1,"total":2})");
    fixture.host->settle();
    // Ends the call from another thread, and the settle() after it runs whatever that left for the
    // main thread.
    std::thread([&] { finish(fixture.answers["update"]); }).join();
    fixture.host->settle();
    // A count still on its way to the page after the end does not bring the badge back.
    fixture.events->emit("update-progress", R"({"downloaded":400,"total":400})");
    fixture.host->settle();

    // The icon is set only when the whole percentage changes, so 25 appears once. The empty value
    // is the badge being cleared, and nothing follows it.
    EXPECT_THAT(fixture.host->icon_progress(), ElementsAre(0, 25, 100, std::nullopt));
}

} // namespace
} // namespace lumbrin::shell
