// The player's whole journey through the command line, against the local gate over HTTP and
// the real Secret Service.
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"

namespace lumbrin::e2e {
namespace {

// Each test builds its own World, runs the launcher's commands in it as separate runs, and
// compares exit status, stdout and stderr with what the local gate recorded. State passes from one
// command to the next through the gate, the saved session and the managed directory, so the order
// of commands within a test matters. What the started game received is read from the log it
// writes, first waited for and then searched by variable name.
std::string value_of(const std::string& log, const std::string& name) {
    // The leading newline ties the name to the start of a line, so a longer name ending the same
    // way does not match. The log's first line can never match.
    auto start = log.find("\n" + name + "=");
    if (start == std::string::npos)
        return {};
    // Skips the newline, the name and the "=": for LUMBRIN_PLAYER_TAG that is 18 + 2 = 20
    // characters. When no newline follows, the length below is too large and substr stops at the
    // end of the log.
    start += name.size() + 2;
    return log.substr(start, log.find('\n', start) - start);
}

// The game writes its log after the launcher may have exited, so the file is polled until the
// "---" line appears: 200 tries of 50 ms, about 10 s. On timeout whatever is there is returned,
// and the caller's expectations fail showing it.
std::string wait_for_game_log(const fs::path& path) {
    for (int i = 0; i < 200; ++i) {
        auto text = read_file(path);
        if (text.find("---\n") != std::string::npos)
            return text;
        std::this_thread::sleep_for(50ms);
    }
    return read_file(path);
}

// Text from the gate reaches a terminal shown, never obeyed; the JSON of invoke stays exactly
// the JSON the command answered.
TEST(Journey, StatusShowsTheGatesTextEscapedAndInvokeKeepsItsJson) {
    World world;
    devgate::ManifestInfo info;
    // The literal is split after \xae and \x9b because a hex escape takes every hex digit that
    // follows: the "e" of "evil" and the "1" of "1m" would otherwise be read as part of the
    // escape.
    info.changelog = "New build\x1b[2J\x1b]0;owned\x07\nline two \xe2\x80\xae"
                     "evil\xc2\x9b"
                     "1m";
    world.gate().set_manifest_info(info);
    auto status = world.run({"status"});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("  changelog:       New build\\u{1b}[2J\\u{1b}]0;owned\\u{7}\n"
                              "                   line two \\u{202e}evil\\u{9b}1m\n"),
              std::string::npos)
        << status.out;
    for (std::string_view raw : {"\x1b", "\x07", "\xe2\x80\xae", "\xc2\x9b"})
        EXPECT_EQ(status.out.find(raw), std::string::npos) << status.out;

    auto invoked = world.invoke("get_status");
    ASSERT_EQ(invoked.status, 0) << invoked.err;
    EXPECT_EQ(parse_json(invoked.out)["changelog"], info.changelog);
    EXPECT_NE(invoked.out.find("\xe2\x80\xae"), std::string::npos) << "JSON is left as it is";
}

TEST(Journey, StatusSignInRedeemUpdateAndPlay) {
    World world;
    std::vector<Outcome> outputs;
    // Outcomes are kept for the search for secrets at the end. The check is an EXPECT because an
    // ASSERT cannot be used in a lambda that returns a value.
    auto invoke = [&](const std::string& command, const std::string& args = "{}") {
        auto outcome = world.invoke(command, args);
        outputs.push_back(outcome);
        EXPECT_EQ(outcome.status, 0) << command << ": " << outcome.err;
        return parse_json(outcome.out);
    };

    auto status = invoke("get_status");
    EXPECT_EQ(status["signedIn"], false);
    EXPECT_EQ(status["status"], "updateAvailable");
    EXPECT_TRUE(status["installedVersion"].is_null());
    EXPECT_EQ(status["latestVersion"], "1.0.0");

    auto signed_in = invoke("sign_in");
    EXPECT_EQ(signed_in["signedIn"], true);
    EXPECT_EQ(signed_in["player"]["name"], "Demo Player");
    EXPECT_EQ(signed_in["player"]["hasInvite"], false);
    EXPECT_NE(outputs.back().err.find("waiting for the Discord sign-in callback on 127.0.0.1:"),
              std::string::npos)
        << outputs.back().err;
    // The token is read back from the saved session, to be compared with the play request's header
    // and searched for in the outputs.
    auto token = saved_session();
    ASSERT_TRUE(token.has_value());

    // The code is sent with a space before it and a newline after it; the gate must see plain
    // "demo" as used.
    auto player = invoke("redeem_invite", R"({"code":" demo\n"})");
    EXPECT_EQ(player["hasInvite"], true);
    EXPECT_TRUE(world.gate().invite_code_used("demo"));

    auto updated = invoke("update");
    EXPECT_EQ(updated["status"], "upToDate");
    EXPECT_EQ(updated["installedVersion"], "1.0.0");
    EXPECT_EQ(updated["player"]["hasInvite"], true);
    // Every frame is one event line; the last one has it all.
    auto size = world.gate().current_build().size;
    auto last = "event update-progress {\"downloaded\":" + std::to_string(size) +
                ",\"total\":" + std::to_string(size) + "}\n";
    EXPECT_TRUE(outputs.back().err.ends_with(last)) << outputs.back().err;
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions" / "1.0.0" / "Lumbrin.app"));
    EXPECT_FALSE(fs::exists(world.managed() / "tmp" / "Lumbrin-1.0.0.zip"));

    // Called directly because the lambda parses all of stdout as JSON, while here only the first
    // line is required to be "null".
    auto play = world.invoke("play");
    outputs.push_back(play);
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_TRUE(play.out.starts_with("null\n")) << play.out;

    // What the sample game recorded: its one argument and the variables it was given.
    auto log = wait_for_game_log(world.game_log());
    EXPECT_TRUE(log.starts_with("started with 1 argument(s): [127.0.0.1:7777]\n")) << log;
    EXPECT_EQ(value_of(log, "LUMBRIN_GATE_URL"), world.gate().url());
    EXPECT_EQ(value_of(log, "LUMBRIN_PLAYER_NAME"), "Demo Player");
    EXPECT_EQ(value_of(log, "LUMBRIN_PLAYER_TAG"), "0001");
    auto game_token = value_of(log, "LUMBRIN_DISCORD_TOKEN");
    // An empty token would also fail the search for secrets below, since an empty string is found
    // at position 0 of any text.
    EXPECT_FALSE(game_token.empty()) << log;
    ASSERT_EQ(world.gate().requests_to("/auth/game-token").size(), 1u);
    EXPECT_EQ(world.gate().requests_to("/auth/game-token")[0].header("Authorization"),
              "Bearer " + *token);

    // Neither the session nor the game's token is ever printed.
    for (const auto& outcome : outputs) {
        for (const auto& secret : {*token, game_token}) {
            EXPECT_EQ(outcome.out.find(secret), std::string::npos) << outcome.out;
            EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
        }
    }
}

TEST(Journey, PlayWithoutASessionHandsOnlyTheGateAddress) {
    World world;
    // A base address with a trailing "/" reaches the game exactly as configured.
    world.set_gate_url(world.gate().url() + "/");
    world.gate().add_invite_key("LEGACY-KEY-7");
    // With no session saved, this key file is all the player has for the update that must install
    // a build before play.
    write_file(world.managed() / "invite_key", "LEGACY-KEY-7\n");
    {
        auto installed = world.invoke("update");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    // Drops the update's requests, so that the single /manifest request counted below is play's
    // own and proves that no game token was asked for.
    world.gate().clear_requests();

    auto play = world.invoke("play");
    ASSERT_EQ(play.status, 0) << play.err;
    auto log = wait_for_game_log(world.game_log());
    EXPECT_EQ(value_of(log, "LUMBRIN_GATE_URL"), world.gate().url() + "/");
    // The names are searched for directly because value_of returns an empty string both for a
    // missing variable and for one set to nothing.
    EXPECT_EQ(log.find("LUMBRIN_DISCORD_TOKEN"), std::string::npos) << log;
    EXPECT_EQ(log.find("LUMBRIN_PLAYER_NAME"), std::string::npos) << log;
    auto requests = world.gate().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/manifest");
}

TEST(Journey, CommandLineRefusesWhatItDoesNotUnderstand) {
    World world;
    // Status 2 goes with a command line of the wrong shape and a message prefixed by the program's
    // name; status 1 goes with a command that was refused, whose message stands bare. Only the
    // start of stderr is compared, so usage text may follow.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } cases[] = {
        {{"invoke"}, 2, "lumbrin-launcher: "},
        {{"invoke", "get_status", "[1]"}, 2, "lumbrin-launcher: "},
        {{"frobnicate"}, 2, "lumbrin-launcher: unknown command 'frobnicate'"},
        {{"redeem"}, 2, "lumbrin-launcher: redeem takes one argument: <code>"},
        {{"invoke", "Get_Status"}, 1, "unknown command \"Get_Status\"\n"},
        {{"invoke", "redeem_invite", "{}"},
         1,
         "command redeem_invite is missing its \"code\" argument\n"},
        {{"redeem", "   "}, 1, "enter your invite code\n"},
        {{"play"}, 1, "no version installed\n"},
    };
    for (const auto& c : cases) {
        auto outcome = world.run(c.args);
        EXPECT_EQ(outcome.status, c.status) << c.args[0];
        EXPECT_TRUE(outcome.err.starts_with(c.err_start)) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // Covers all the cases above at once: even redeem with a blank code and play with nothing
    // installed are refused before the gate is contacted.
    EXPECT_TRUE(world.gate().requests().empty());
    auto version = world.run({"--version"});
    EXPECT_EQ(version.out, "Lumbrin Launcher 0.3.1\n");
}

TEST(Journey, BridgeAnswersEveryLineAndEndsWhenInputCloses) {
    World world;
    auto bridge = world.bridge();
    bridge->write_line("not json");
    bridge->write_line(R"({"id":7,"args":{}})");
    bridge->write_line(R"({"id":8,"cmd":"redeem_invite","args":{"code":"  "}})");
    bridge->write_line(R"({"id":"x","cmd":"get_status"})");
    // Input closes right after the last request, so get_status must still be answered before the
    // bridge exits with 0.
    bridge->close_stdin();
    EXPECT_EQ(bridge->wait(), 0);

    std::map<std::string, nlohmann::json> answers;
    std::istringstream lines(bridge->out());
    for (std::string line; std::getline(lines, line);) {
        auto answer = parse_json(line);
        // Answers are filed by id, so their order does not matter. dump() keeps the JSON type in
        // the key: 7 becomes 7, "x" keeps its quotes, and a request whose id could not be read is
        // found under null.
        answers[answer["id"].dump()] = answer;
    }
    // A repeated id would overwrite its entry, so four entries mean that each of the four requests
    // got an answer of its own.
    ASSERT_EQ(answers.size(), 4u) << bridge->out();
    EXPECT_EQ(answers["null"]["ok"], false);
    EXPECT_TRUE(answers["null"]["error"].get<std::string>().starts_with("the request is not JSON"));
    EXPECT_EQ(answers["7"], parse_json(R"({"id":7,"ok":false,)"
                                       R"("error":"the request has no \"cmd\" string"})"));
    EXPECT_EQ(answers["8"], parse_json(R"({"id":8,"ok":false,"error":"enter your invite code"})"));
    EXPECT_EQ(answers["\"x\""]["ok"], true);

    // The commands for people print the same result with --json.
    auto raw = world.run({"status", "--json"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(parse_json(raw.out), answers["\"x\""]["value"]);
}

} // namespace
} // namespace lumbrin::e2e
