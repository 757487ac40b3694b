// The sign-in and the session as the page sees them, through the bridge and the command line.
#include <map>

#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"

namespace lumbrin::e2e {
namespace {

// Reads bridge answers until the one with `id` arrives; other answers are kept for later.
class Answers {
  public:
    explicit Answers(Process& bridge) : m_bridge(bridge) {}

    // Reads bridge lines into `m_seen` until `id` is there. The deadline is fixed once, so
    // unrelated answers don't extend the wait. On a timeout or when no line comes, the result is a
    // null JSON value, so later checks such as `["ok"] == true` fail with a message instead of
    // throwing.
    nlohmann::json get(int id, std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_seen.contains(id)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            auto line = m_bridge.next_stdout_line(left);
            if (!line)
                break;
            auto answer = parse_json(*line);
            // Lines without an integer id, such as an answer to a request with id "a", are dropped
            // here; `get` can't find them later.
            if (answer.contains("id") && answer["id"].is_number_integer())
                m_seen[answer["id"].get<int>()] = answer;
        }
        return m_seen.contains(id) ? m_seen[id] : nlohmann::json();
    }

  private:
    // A reference, so the bridge process must outlive this reader. Lines taken through it are gone
    // for anyone who reads the process directly.
    Process& m_bridge;
    std::map<int, nlohmann::json> m_seen;
};

// The first sign-in is left waiting for its callback while requests 2 and 3 go through the same
// bridge. Their answers must arrive before that of request 1, which is why the test picks answers
// by id and not by order.
TEST(SignIn, SecondSignInIsRefusedAtOnceWhileTheFirstWaitsAndStatusStillAnswers) {
    World world;
    auto record = world.scratch() / "visited";
    world.set_browser(world.recording_browser(record));
    auto bridge = world.bridge();
    Answers answers(*bridge);

    bridge->write_line(R"({"id":1,"cmd":"sign_in","args":{}})");
    // The second request may go out only once the first is known to be waiting; sent earlier, the
    // two could race for the sign-in.
    ASSERT_TRUE(bridge->wait_for_stderr("waiting for the Discord sign-in callback on 127.0.0.1:"))
        << bridge->err();

    auto started = std::chrono::steady_clock::now();
    bridge->write_line(R"({"id":2,"cmd":"sign_in"})");
    auto refused = answers.get(2, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(refused, parse_json(R"({"id":2,"ok":false,"error":"a sign-in is already )"
                                  R"(running — finish it in your browser"})"));

    bridge->write_line(R"({"id":3,"cmd":"get_status","args":{}})");
    auto status = answers.get(3, 10s);
    EXPECT_EQ(status["ok"], true) << status;
    EXPECT_EQ(status["value"]["signedIn"], false) << status;

    // The browser comes back now; the first sign-in completes normally.
    auto url = read_file(record);
    ASSERT_TRUE(url.starts_with(world.gate().url() + "/auth/discord/start?port=")) << url;
    // The recording ends each visit with a newline. If the first newline is also the last
    // character, exactly one address was opened.
    EXPECT_EQ(url.find("\n"), url.size() - 1) << "opened once: " << url;
    visit(url.substr(0, url.size() - 1));
    auto first = answers.get(1);
    EXPECT_EQ(first["ok"], true) << first;
    EXPECT_EQ(first["value"]["signedIn"], true) << first;
    EXPECT_EQ(first["value"]["player"]["discordId"], "100000000000000001") << first;

    bridge->close_stdin();
    EXPECT_EQ(bridge->wait(), 0);
    // The token is read only after the bridge has exited, so the two searches below cover its
    // complete output.
    auto token = saved_session();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(bridge->out().find(*token), std::string::npos);
    EXPECT_EQ(bridge->err().find(*token), std::string::npos);
}

// Here the session arrives as a POST to the launcher's local port, not through a browser redirect,
// so the test takes port and nonce from the recorded address and sends the request itself.
TEST(SignIn, GatePagePostingTheSessionSignsIn) {
    World world;
    world.gate().set_sign_in_mode(devgate::SignInMode::PagePost);
    auto record = world.scratch() / "visited";
    world.set_browser(world.recording_browser(record));
    auto bridge = world.bridge();
    Answers answers(*bridge);
    bridge->write_line(R"({"id":"a","cmd":"sign_in"})");
    ASSERT_TRUE(bridge->wait_for_stderr("waiting for the Discord sign-in callback on 127.0.0.1:"));

    // The gate's page would post {"session","nonce","player"} from its script; do as it does.
    auto url = read_file(record);
    // Skips the 6 characters of "nonce=" and takes the 32 that follow.
    auto nonce = url.substr(url.find("nonce=") + 6, 32);
    // The first '&' ends the port, so it must be the first query parameter. In
    // "?port=5000&nonce=", "port=" at 1 and '&' at 10 give a length of 10 - 1 - 5 = 4.
    auto port = url.substr(url.find("port=") + 5, url.find('&') - url.find("port=") - 5);
    auto session = world.gate().create_session("100000000000000001");
    nlohmann::json body = {
        {"session", session},
        {"nonce", nonce},
        {"player",
         {{"discord_id", "100000000000000001"}, {"name", "Demo Player"}, {"tag", "0001"}}}};
    Process post({"/usr/bin/curl", "-sS", "--max-time", "30", "-H",
                  "content-type: application/json", "-H", "Origin: " + world.gate().url(),
                  "--data-binary", body.dump(), "http://127.0.0.1:" + port + "/callback"},
                 {});
    post.close_stdin();
    EXPECT_EQ(post.wait(), 0) << post.err();

    // The id is a string here, which `Answers` would pass over, so the lines are read directly
    // until one carries it or no more come.
    std::optional<std::string> line;
    while ((line = bridge->next_stdout_line()) && line->find("\"id\":\"a\"") == std::string::npos) {
    }
    ASSERT_TRUE(line.has_value());
    auto answer = parse_json(*line);
    EXPECT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["value"]["signedIn"], true);
    EXPECT_EQ(saved_session(), session);
}

TEST(SignIn, AFailedSignInLeavesTheLockFreeAndTheSessionAlone) {
    World world;
    save_session("the-earlier-session");
    auto refusing = world.scratch() / "refusing-browser";
    write_file(refusing, "#!/bin/sh\nexit 1\n");
    fs::permissions(refusing, fs::perms::owner_all);
    world.set_browser(refusing);
    // The second round is the check on the lock: had the first failure kept it, this one would be
    // told that a sign-in is already running.
    for (int round = 0; round < 2; ++round) {
        auto outcome = world.invoke("sign_in");
        EXPECT_EQ(outcome.status, 1);
        // xdg-open says why on its own line first; the command's answer is the last line.
        auto last = outcome.err.substr(outcome.err.rfind('\n', outcome.err.size() - 2) + 1);
        EXPECT_TRUE(last.starts_with("could not open your browser: ")) << outcome.err;
    }
    EXPECT_EQ(saved_session(), "the-earlier-session");
}

// The gate knew the token and then expired it, so the launcher is turned down by a gate it can
// reach. That makes it delete the saved session without a diagnostic, unlike the unreachable gate
// below.
TEST(SignIn, ExpiredSessionIsForgottenByTheStatusReport) {
    World world;
    auto token = world.gate().create_session("100000000000000001");
    save_session(token);
    world.gate().expire_session(token);

    auto outcome = world.invoke("get_status");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto report = parse_json(outcome.out);
    EXPECT_EQ(report["signedIn"], false);
    EXPECT_TRUE(report["player"].is_null());
    EXPECT_EQ(report["status"], "updateAvailable");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(saved_session(), std::nullopt);
}

TEST(SignIn, SignOutForgetsTheSessionAndSucceedsWithoutOne) {
    World world;
    save_session(world.gate().create_session("100000000000000001"));
    // The first round removes a saved session, the second finds none; both must succeed with the
    // same report.
    for (int round = 0; round < 2; ++round) {
        auto outcome = world.invoke("sign_out");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        auto report = parse_json(outcome.out);
        EXPECT_EQ(report["signedIn"], false);
        EXPECT_EQ(report["latestVersion"], "1.0.0");
        EXPECT_EQ(saved_session(), std::nullopt);
    }
    EXPECT_TRUE(world.gate().requests_to("/me").empty());
}

TEST(SignIn, UnreachableGateReportsOfflineWithTwoDiagnosticLines) {
    World world;
    world.set_gate_url("http://127.0.0.1:" + std::to_string(closed_port()));
    // The installed build is made by hand, a directory and a record naming it, because no gate can
    // be reached to install from.
    auto build = world.managed() / "versions" / "1.4.0";
    fs::create_directories(build / "Lumbrin.app");
    write_file(world.managed() / "current.json",
               nlohmann::json{{"version", "1.4.0"}, {"install_path", build.string()}}.dump());
    save_session("a-session-the-gate-cannot-check");

    auto outcome = world.invoke("get_status");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto report = parse_json(outcome.out);
    EXPECT_EQ(report["status"], "offline");
    EXPECT_EQ(report["installedVersion"], "1.4.0");
    for (const char* key : {"latestVersion", "changelog", "server", "buildUnavailable", "player"})
        EXPECT_TRUE(report[key].is_null()) << key;
    // Still signed in although `player` is null: a session that could not be checked is kept, not
    // treated as expired.
    EXPECT_EQ(report["signedIn"], true);

    auto first_end = outcome.err.find('\n');
    ASSERT_NE(first_end, std::string::npos) << outcome.err;
    auto first = outcome.err.substr(0, first_end);
    auto second = outcome.err.substr(first_end + 1);
    EXPECT_TRUE(first.starts_with("manifest fetch failed (reporting offline): network error: "))
        << first;
    EXPECT_TRUE(second.starts_with("could not read the player record: could not reach the gate: "))
        << second;
    // One newline in the remainder means the output is exactly two lines.
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(saved_session(), "a-session-the-gate-cannot-check");
}

} // namespace
} // namespace lumbrin::e2e
