// The local gate's identity side and its sample build, over real HTTP: other suites build on
// these answers, so they are pinned here.
#include <cstdio>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "devgate/devgate.hpp"
#include "http/http.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::devgate {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Reply {
    int status = 0;
    json body; // null when the body is not JSON
    std::string text;
};

class DevGateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gate = test::start_gate();
        gate->add_player({"42", "Ann", "0042", false, std::nullopt});
        token = gate->create_session("42");
    }

    Reply call(http::Method method, std::string path, std::optional<std::string> token_ = {},
               std::optional<std::string> body = {}) {
        http::Request request;
        request.method = method;
        request.url = gate->url() + path;
        if (token_) {
            request.headers.push_back({"Authorization", "Bearer " + *token_});
        }
        if (body) {
            request.headers.push_back({"content-type", "application/json"});
            request.body = body;
        }
        auto response = http::send(request);
        if (!response) {
            ADD_FAILURE() << response.error().text();
            return {};
        }
        return {response->status, json::parse(response->body, nullptr, false), response->body};
    }
    Reply get(std::string path, std::optional<std::string> t = {}) {
        return call(http::Method::Get, std::move(path), std::move(t));
    }
    Reply post(std::string path, std::optional<std::string> t, std::string body) {
        return call(http::Method::Post, std::move(path), std::move(t), std::move(body));
    }

    std::unique_ptr<DevGate> gate;
    std::string token;
};

TEST_F(DevGateTest, SessionsOpenTheIdentityEndpointsUntilExpired) {
    auto me = get("/me", token);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(
        me.body,
        (json{{"discord_id", "42"}, {"name", "Ann"}, {"tag", "0042"}, {"has_invite", false}}));

    auto game = post("/auth/game-token", token, "");
    EXPECT_EQ(game.status, 200);
    EXPECT_TRUE(game.body["discord_access_token"].is_string());
    EXPECT_TRUE(game.body["expires_at"].is_number_integer());

    gate->expire_session(token);
    for (const auto& reply :
         {get("/me", token), post("/auth/game-token", token, ""),
          post("/me/name", token, R"({"name":"Bea"})"),
          post("/invite/redeem", token, R"({"code":"demo"})"), get("/me"), get("/me", "made-up")}) {
        EXPECT_EQ(reply.status, 401);
        EXPECT_TRUE(reply.body["error"].is_string());
    }
}

TEST_F(DevGateTest, InviteCodesWorkOnce) {
    gate->add_invite_code("FRIEND-1");
    auto unknown = post("/invite/redeem", token, R"({"code":"nope"})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body["error"], "that invite code is not valid");

    EXPECT_EQ(post("/invite/redeem", token, R"({"code":"FRIEND-1"})").status, 200);
    EXPECT_TRUE(gate->invite_code_used("FRIEND-1"));
    EXPECT_TRUE(gate->player("42")->has_invite);
    EXPECT_EQ(get("/me", token).body["has_invite"], true);

    auto again = post("/invite/redeem", token, R"({"code":"FRIEND-1"})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body["error"], "that invite code has already been used");
}

TEST_F(DevGateTest, NameChangesAreCheckedAndLimited) {
    auto refused = post("/me/name", token, R"({"name":"Admin"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body["error"].is_string());

    auto renamed = post("/me/name", token, R"({"name":"Bea"})");
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body["name"], "Bea");
    EXPECT_EQ(renamed.body["tag"], "0042");

    auto limited = post("/me/name", token, R"({"name":"Cy"})");
    EXPECT_EQ(limited.status, 429);
    EXPECT_TRUE(limited.body["error"].is_string());
    ASSERT_TRUE(limited.body["retry_after"].is_number_integer());
    EXPECT_GT(limited.body["retry_after"].get<std::int64_t>(), 29 * 24 * 3600);

    gate->set_name_change_period(std::chrono::seconds(0));
    EXPECT_EQ(post("/me/name", token, R"({"name":"Cy"})").status, 200);
    EXPECT_EQ(gate->player("42")->name, "Cy");
}

TEST_F(DevGateTest, DiscordConsentRedirectsWithAHandoffCodeThatWorksOnce) {
    gate->set_sign_in_player("42");
    // Sent back to the gate's own port, the browser's return is recorded like any request.
    http::Request browser;
    browser.url = gate->url() + "/auth/discord/start?port=" + std::to_string(gate->port()) +
                  "&nonce=0123abcd";
    browser.redirects = http::Redirects::Follow;
    ASSERT_TRUE(http::send(browser));
    auto callbacks = gate->requests_to("/callback");
    ASSERT_EQ(callbacks.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(callbacks[0].query, match,
                                 std::regex("handoff=([A-Za-z0-9_-]{16,128})&nonce=0123abcd")))
        << callbacks[0].query;
    std::string code = match[1].str();

    auto wrong_nonce =
        post("/auth/handoff", std::nullopt, json{{"code", code}, {"nonce", "ffff"}}.dump());
    EXPECT_EQ(wrong_nonce.status, 400);
    EXPECT_TRUE(wrong_nonce.body["error"].is_string());
    auto exchanged =
        post("/auth/handoff", std::nullopt, json{{"code", code}, {"nonce", "0123abcd"}}.dump());
    ASSERT_EQ(exchanged.status, 200) << exchanged.text;
    EXPECT_EQ(exchanged.body["player"]["discord_id"], "42");
    std::string session = exchanged.body["session"];
    EXPECT_EQ(get("/me", session).status, 200);

    auto reused =
        post("/auth/handoff", std::nullopt, json{{"code", code}, {"nonce", "0123abcd"}}.dump());
    EXPECT_EQ(reused.status, 400);

    for (std::string bad :
         {"/auth/discord/start?nonce=x", "/auth/discord/start?port=0&nonce=x",
          "/auth/discord/start?port=70000&nonce=x", "/auth/discord/start?port=80"}) {
        EXPECT_EQ(get(bad).status, 400) << bad;
    }
}

TEST_F(DevGateTest, DiscordConsentPageCarriesASessionForTheListener) {
    gate->set_sign_in_player("42");
    gate->set_sign_in_mode(SignInMode::PagePost);
    auto page = get("/auth/discord/start?port=40000&nonce=n0nce");
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.text, HasSubstr("\"http://127.0.0.1:40000/callback\""));
    EXPECT_THAT(page.text, HasSubstr("\"nonce\":\"n0nce\""));
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(page.text, match, std::regex("\"session\":\"([A-Za-z0-9_-]+)\"")));
    EXPECT_EQ(get("/me", match[1].str()).status, 200);

    // A nonce cannot break out of the script.
    auto hostile = get("/auth/discord/start?port=40000&nonce=%3C%2Fscript%3E");
    EXPECT_EQ(hostile.text.find("</script><"), std::string::npos);
    EXPECT_EQ(hostile.text.find("</script>"), hostile.text.rfind("</script>"));
}

TEST(DevGateSample, SampleBuildRecordsHowItWasStarted) {
    test::TempDir dir;
    ASSERT_TRUE(write_sample_build(dir.path() / "sample.zip"));
    std::string unzip = "cd '" + dir.path().string() + "' && unzip -q sample.zip";
    ASSERT_EQ(std::system(unzip.c_str()), 0);
    auto game = dir.path() / "Lumbrin.app" / "Contents" / "MacOS" / "Lumbrin";
    auto perms = std::filesystem::status(game).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, static_cast<std::filesystem::perms>(0755));

    // Default log: beside the bundle.
    std::string run = "cd '" + game.parent_path().string() +
                      "' && env -i LUMBRIN_PLAYER_NAME=Ann LUMBRIN_PLAYER_TAG=0042 "
                      "LUMBRIN_GATE_URL=http://g ./Lumbrin 'eu-1.example:7777' > '" +
                      (dir.path() / "out.txt").string() + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream out(dir.path() / "out.txt");
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "Lumbrin sample build started by Ann#0042 with server argument "
                    "'eu-1.example:7777'");
    EXPECT_EQ(test::read_file(dir.path() / "sample-game.log"),
              "started with 1 argument(s): [eu-1.example:7777]\n"
              "LUMBRIN_GATE_URL=http://g\nLUMBRIN_PLAYER_NAME=Ann\n"
              "LUMBRIN_PLAYER_TAG=0042\n---\n");
}

} // namespace
} // namespace lumbrin::devgate
