// The local gate's identity side and its sample build, over real HTTP: other suites build on
// these answers, so they are pinned here.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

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

// What call() hands back. When the request itself fails, status stays 0 and the body null.
struct Reply {
    int status = 0;
    json body; // null when the body is not JSON
    // The body as it came, for pages that are not JSON and for failure messages.
    std::string text;
};

// Every test gets its own gate with one player, 42, who has no invite yet, and a session token for
// that player. Tests can therefore expire sessions, use up codes and rename the player without
// touching one another.
class DevGateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gate = test::start_gate();
        gate->add_player({"42", "Ann", "0042", false, std::nullopt});
        token = gate->create_session("42");
    }

    // Sends one request and waits for the answer. The token and the body are optional on their
    // own: leaving out the token sends no Authorization header at all, which is how the tests act
    // as a client that is not signed in.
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
            // A failure to send is recorded without ending the test, as ASSERT cannot be used in a
            // function that returns a value. The caller's status check then fails as well, against
            // 0.
            ADD_FAILURE() << response.error().text();
            return {};
        }
        // With exceptions turned off, text that is not JSON parses to a discarded value instead of
        // throwing; is_discarded() tells it apart. The raw text is kept beside it.
        return {response->status, json::parse(response->body, nullptr, false), response->body};
    }
    Reply get(std::string path, std::optional<std::string> t = {}) {
        return call(http::Method::Get, std::move(path), std::move(t));
    }
    // The body is always present here, even when it is "", so an empty post still carries the JSON
    // content type.
    Reply post(std::string path, std::optional<std::string> t, std::string body) {
        return call(http::Method::Post, std::move(path), std::move(t), std::move(body));
    }

    std::unique_ptr<DevGate> gate;
    std::string token;
};

TEST_F(DevGateTest, SessionsOpenTheIdentityEndpointsUntilExpired) {
    auto me = get("/me", token);
    EXPECT_EQ(me.status, 200);
    // The whole object is compared, so a field added to /me fails here as much as a missing one.
    EXPECT_EQ(
        me.body,
        (json{{"discord_id", "42"}, {"name", "Ann"}, {"tag", "0042"}, {"has_invite", false}}));

    auto game = post("/auth/game-token", token, "");
    EXPECT_EQ(game.status, 200);
    EXPECT_TRUE(game.body["discord_access_token"].is_string());
    EXPECT_TRUE(game.body["expires_at"].is_number_integer());

    gate->expire_session(token);
    // The list is built before the loop starts, so all six requests are sent after the expiry, in
    // the order written. The first four use the expired token; the last two show that no token and
    // an unknown token get the same 401.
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
    // An unknown code and a used one share the status 400 and differ only in the text.
    auto unknown = post("/invite/redeem", token, R"({"code":"nope"})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body["error"], "that invite code is not valid");

    EXPECT_EQ(post("/invite/redeem", token, R"({"code":"FRIEND-1"})").status, 200);
    // A redeemed code shows in three places: on the code, on the player held by the gate, and in
    // /me for the session that was already open.
    EXPECT_TRUE(gate->invite_code_used("FRIEND-1"));
    EXPECT_TRUE(gate->player("42")->has_invite);
    EXPECT_EQ(get("/me", token).body["has_invite"], true);

    auto again = post("/invite/redeem", token, R"({"code":"FRIEND-1"})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body["error"], "that invite code has already been used");
}

TEST_F(DevGateTest, NameChangesAreCheckedAndLimited) {
    // A refused name does not count as a change: the rename right after it still succeeds within
    // the same period.
    auto refused = post("/me/name", token, R"({"name":"Admin"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body["error"].is_string());

    auto renamed = post("/me/name", token, R"({"name":"Bea"})");
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body["name"], "Bea");
    // The tag stays as it was when the name changes.
    EXPECT_EQ(renamed.body["tag"], "0042");

    auto limited = post("/me/name", token, R"({"name":"Cy"})");
    EXPECT_EQ(limited.status, 429);
    EXPECT_TRUE(limited.body["error"].is_string());
    // Must stop here if the field is missing or of another type, because get<std::int64_t>() below
    // would throw.
    ASSERT_TRUE(limited.body["retry_after"].is_number_integer());
    // 29 days are 2 505 600 seconds. The wait is counted from a rename made a moment ago, so the
    // bound leaves a margin for a period somewhat longer than that.
    EXPECT_GT(limited.body["retry_after"].get<std::int64_t>(), 29 * 24 * 3600);

    // With a period of zero the name refused a moment ago goes through, so it was the limit alone
    // that held it back.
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
    // The redirect has to be followed, or /callback would not be requested and there would be no
    // handoff code to read.
    browser.redirects = http::Redirects::Follow;
    // Asks only that an answer came, whatever its status; what counts is the request recorded for
    // /callback.
    ASSERT_TRUE(http::send(browser));
    auto callbacks = gate->requests_to("/callback");
    ASSERT_EQ(callbacks.size(), 1u);
    std::smatch match;
    // regex_match covers the entire query, so any further parameter, another order or a changed
    // nonce fails. The match points into callbacks[0].query, which must outlive it.
    ASSERT_TRUE(std::regex_match(callbacks[0].query, match,
                                 std::regex("handoff=([A-Za-z0-9_-]{16,128})&nonce=0123abcd")))
        << callbacks[0].query;
    std::string code = match[1].str();

    // The wrong nonce comes before the right one on purpose: the exchange that follows shows that
    // a failed attempt does not use up the code.
    auto wrong_nonce =
        post("/auth/handoff", std::nullopt, json{{"code", code}, {"nonce", "ffff"}}.dump());
    EXPECT_EQ(wrong_nonce.status, 400);
    EXPECT_TRUE(wrong_nonce.body["error"].is_string());
    auto exchanged =
        post("/auth/handoff", std::nullopt, json{{"code", code}, {"nonce", "0123abcd"}}.dump());
    // The session is read from this body next, so a refusal has to end the test here.
    ASSERT_EQ(exchanged.status, 200) << exchanged.text;
    EXPECT_EQ(exchanged.body["player"]["discord_id"], "42");
    std::string session = exchanged.body["session"];
    EXPECT_EQ(get("/me", session).status, 200);

    // The same code and nonce that have just worked, so the only thing wrong is that they were
    // used.
    auto reused =
        post("/auth/handoff", std::nullopt, json{{"code", code}, {"nonce", "0123abcd"}}.dump());
    EXPECT_EQ(reused.status, 400);

    // In order: no port, port 0, a port above 65535, and a valid port without a nonce.
    for (std::string bad :
         {"/auth/discord/start?nonce=x", "/auth/discord/start?port=0&nonce=x",
          "/auth/discord/start?port=70000&nonce=x", "/auth/discord/start?port=80"}) {
        EXPECT_EQ(get(bad).status, 400) << bad;
    }
}

TEST_F(DevGateTest, DiscordConsentPageCarriesASessionForTheListener) {
    gate->set_sign_in_player("42");
    // In this mode the gate answers with a page that holds the session itself, instead of a
    // redirect with a handoff code. Nothing has to listen on port 40000, as the test only reads
    // the page.
    gate->set_sign_in_mode(SignInMode::PagePost);
    auto page = get("/auth/discord/start?port=40000&nonce=n0nce");
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.text, HasSubstr("\"http://127.0.0.1:40000/callback\""));
    EXPECT_THAT(page.text, HasSubstr("\"nonce\":\"n0nce\""));
    std::smatch match;
    // The match refers to page.text, so the page must stay alive until the session is taken from
    // it.
    ASSERT_TRUE(
        std::regex_search(page.text, match, std::regex("\"session\":\"([A-Za-z0-9_-]+)\"")));
    EXPECT_EQ(get("/me", match[1].str()).status, 200);

    // A nonce cannot break out of the script.
    auto hostile = get("/auth/discord/start?port=40000&nonce=%3C%2Fscript%3E");
    // The nonce decodes to a closing script tag. If it were copied as it is, the page's own
    // closing tag would be a second one.
    EXPECT_EQ(hostile.text.find("</script><"), std::string::npos);
    // The first and the last closing tag are at the same place, so there is no more than one.
    EXPECT_EQ(hostile.text.find("</script>"), hostile.text.rfind("</script>"));
}

// A GET of /files/ with the headers and body as they came.
struct FileReply {
    std::uint16_t status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Streams the answer instead of using call(), to keep the headers and to send any that a test
// needs. The callbacks write into reply by reference while http::stream runs.
FileReply get_file(const std::string& url, std::vector<http::Header> headers) {
    FileReply reply;
    http::Request request;
    request.url = url;
    request.headers = std::move(headers);
    http::Receiver receiver;
    // Header names are case-insensitive, so they are lowered to give the tests one key to look up.
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    receiver.on_header = [&](std::string_view name, std::string_view value) {
        std::string lower(name);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A header sent twice keeps its last value.
        reply.headers[lower] = value;
    };
    // Goes on whatever the status, so that the body of a 416 is collected and can be compared too.
    receiver.on_response = [](std::uint16_t, std::optional<std::uint64_t>) { return true; };
    receiver.on_data = [&](std::span<const char> frame) {
        reply.body.append(frame.data(), frame.size());
        return true;
    };
    auto streamed = http::stream(request, receiver);
    EXPECT_TRUE(streamed) << streamed.error().text();
    // A failed transfer gives status 0, which none of the tests expects.
    reply.status = streamed.value_or(0);
    return reply;
}

// Serves one file of 5000 known bytes, so valid offsets run from 0 to 4999. The file is written
// before it is added as a build, and the tests then change only how the gate serves it.
class DevGateRanges : public ::testing::Test {
  protected:
    void SetUp() override {
        devgate::Options options;
        options.work_dir = work.path();
        gate = test::start_gate(options);
        // Adding i / 13 keeps the letters from repeating every 26 bytes: offset 0 is 'a', while
        // offset 26 gives (182 + 2) % 26 = 2, a 'c'. A slice taken 26 bytes off is therefore
        // noticed.
        for (int i = 0; i < 5000; ++i)
            content.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
        test::write_file(work.path() / "Lumbrin-3.0.0.zip", content);
        ASSERT_TRUE(gate->add_build("3.0.0", work.path() / "Lumbrin-3.0.0.zip"));
        url = gate->file_url("Lumbrin-3.0.0.zip");
    }
    // Both ends are inclusive, as in a Range header: slice(10, 19) is ten bytes. last must not be
    // less than first.
    std::string slice(std::size_t first, std::size_t last) const {
        return content.substr(first, last - first + 1);
    }

    // Declared before the gate so that it is destroyed after it: the folder outlives the gate that
    // works in it.
    test::TempDir work;
    std::unique_ptr<DevGate> gate;
    std::string content;
    std::string url;
};

TEST_F(DevGateRanges, SeveralRangesAnswerAsTheServingSays) {
    using MultiRange = FileServing::MultiRange;
    // The body is compared byte for byte, so the boundary, the order of the headers and each CRLF
    // are part of what is pinned.
    std::string boundary_start = "--devgate-byteranges-7d1c\r\n";
    std::string multipart = boundary_start +
                            "Content-Type: application/zip\r\nContent-Range: bytes 10-19/5000\r\n"
                            "\r\n" +
                            slice(10, 19) + "\r\n" + boundary_start +
                            "Content-Type: application/zip\r\nContent-Range: bytes 4990-4999/"
                            "5000\r\n\r\n" +
                            slice(4990, 4999) + "\r\n--devgate-byteranges-7d1c--\r\n";
    struct Case {
        MultiRange mode;
        std::uint16_t status;
        std::string content_range;
        std::string body;
    };
    for (const auto& c : std::vector<Case>{
             {MultiRange::Multipart, 206, "", multipart},
             {MultiRange::Whole, 200, "", content},
             {MultiRange::FirstOnly, 206, "bytes 10-19/5000", slice(10, 19)},
         }) {
        FileServing serving;
        serving.multi_range = c.mode;
        gate->set_file_serving(serving);
        // The counter runs on over the cases, so each one checks the difference and not a fixed
        // total.
        auto before = gate->multi_range_requests();
        // The second range has no end; in a file of 5000 bytes it becomes 4990-4999, as the
        // expected part says.
        auto reply = get_file(url, {{"Range", "bytes=10-19, 4990-"}});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // Looking up a missing header in the map gives "", so the empty string stands for an
        // answer without a Content-Range of its own. In the multipart answer the ranges are named
        // inside the parts.
        EXPECT_EQ(reply.headers["content-range"], c.content_range);
        EXPECT_EQ(gate->multi_range_requests(), before + 1);
        if (c.mode == MultiRange::Multipart) {
            EXPECT_EQ(reply.headers["content-type"],
                      "multipart/byteranges; boundary=devgate-byteranges-7d1c");
        }
    }
}

TEST_F(DevGateRanges, RangeFormsAndTheirLimits) {
    struct Case {
        std::string range;
        std::uint16_t status;
        std::string body;
    };
    // An open end runs to offset 4999, "-3" means the last three bytes, and an end of 9000 is cut
    // to 4999. Offset 5000 is the first one outside the file, so a range starting there cannot be
    // met; several ranges get 416 when none of them can.
    for (const auto& c : std::vector<Case>{
             {"bytes=4995-", 206, slice(4995, 4999)},
             {"bytes=-3", 206, slice(4997, 4999)},
             {"bytes=4998-9000", 206, slice(4998, 4999)},
             {"bytes=5000-", 416, ""},
             {"bytes=5000-5001, 6000-6001", 416, ""},
         }) {
        auto reply = get_file(url, {{"Range", c.range}});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.body, c.body) << c.range;
    }
}

TEST_F(DevGateRanges, TheFileIsReplacedAfterTheRequestsNamed) {
    FileServing serving;
    // The first two file requests get the old file and the third gets the new one, so the order of
    // the three requests below matters.
    serving.replace_after = 2;
    gate->set_file_serving(serving);
    auto first = get_file(url, {{"Range", "bytes=0-0"}});
    auto etag = first.headers["etag"];
    // If-Range asks for the part only while the validator still matches. This request falls within
    // the two, so it gets its byte and the same etag.
    auto second = get_file(url, {{"Range", "bytes=1-1"}, {"If-Range", etag}});
    auto third = get_file(url, {{"Range", "bytes=2-2"}, {"If-Range", etag}});
    EXPECT_EQ(second.status, 206);
    EXPECT_EQ(second.headers["etag"], etag);
    // The validator moved on: the whole file, as a real server sends it.
    EXPECT_EQ(third.status, 200);
    EXPECT_NE(third.headers["etag"], etag);
    // All three requests count, the one answered with the whole file included.
    EXPECT_EQ(gate->file_requests(), 3u);
}

// A release published while the gate runs: the builds folder read again, the newest zip current,
// the builds known before still served, and the gate's players kept.
TEST(DevGateReload, TheNewestZipOfTheBuildsFolderBecomesCurrent) {
    test::TempDir dir;
    ASSERT_TRUE(write_sample_build(dir.path() / "Lumbrin-1.2.0.zip"));
    Options options;
    options.builds_dir = dir.path();
    auto gate = test::start_gate(options);
    // This player has an invite, unlike the one in DevGateTest, and the session is made before any
    // reload. The download grant further down thus shows that both survive.
    gate->add_player({"42", "Ann", "0042", true, std::nullopt});
    auto token = gate->create_session("42");

    auto first = gate->reload_builds();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->version, "1.2.0");

    // Versions are compared by number: 10 is more than 9, although "1.9.0" comes after "1.10.0" as
    // text. The copy of 1.9.0 is also made last, so being written last does not make a build
    // current.
    std::filesystem::copy_file(dir.path() / "Lumbrin-1.2.0.zip", dir.path() / "Lumbrin-1.10.0.zip");
    std::filesystem::copy_file(dir.path() / "Lumbrin-1.2.0.zip", dir.path() / "Lumbrin-1.9.0.zip");
    auto newest = gate->reload_builds();
    ASSERT_TRUE(newest) << newest.error();
    EXPECT_EQ(newest->version, "1.10.0");
    EXPECT_EQ(gate->current_build().version, "1.10.0");

    http::Request grant;
    grant.method = http::Method::Post;
    grant.url = gate->url() + "/download";
    grant.headers = {{"Authorization", "Bearer " + token}, {"content-type", "application/json"}};
    grant.body = R"({"platform":"mac"})";
    auto granted = http::send(grant);
    ASSERT_TRUE(granted) << granted.error().text();
    ASSERT_EQ(granted->status, 200) << granted->body;
    EXPECT_EQ(json::parse(granted->body)["version"], "1.10.0");
    // The oldest build is no longer current but can still be fetched, here without an
    // Authorization header.
    http::Request file;
    file.url = gate->file_url("Lumbrin-1.2.0.zip");
    auto old = http::send(file);
    ASSERT_TRUE(old) << old.error().text();
    EXPECT_EQ(old->status, 200);

    // A gate started without a builds folder reports an error instead of an empty success.
    auto without_folder = test::start_gate();
    auto refused = without_folder->reload_builds();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("builds folder"));
}

TEST_F(DevGateRanges, TheSendRateHoldsOverParallelRequests) {
    // Two whole files and two ranges at once, 12 000 file bytes at 20 000 a second: 0.6 s
    // however the connections share the line, where loopback unpaced takes milliseconds.
    FileServing serving;
    serving.send_rate = 20000;
    gate->set_file_serving(serving);
    // Two requests without headers take 5000 bytes each, and the third takes 1000 + 1000.
    std::vector<std::vector<http::Header>> asks = {{}, {}, {{"Range", "bytes=0-999, 4000-4999"}}};
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed as long as the vector does not grow.
    std::vector<FileReply> replies(asks.size());
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < asks.size(); ++i)
        clients.emplace_back([&, i] { replies[i] = get_file(url, asks[i]); });
    // The replies and the time are read only after every client has finished.
    for (auto& client : clients)
        client.join();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(replies[0].body, content);
    EXPECT_EQ(replies[1].body, content);
    EXPECT_EQ(replies[2].status, 206);
    // Counts the bytes of the file alone; the delimiters and headers of the multipart answer are
    // not in it.
    EXPECT_EQ(gate->file_bytes_sent(), 12000u);
    // At least 0.54 s, a tenth less than the exact 0.6 s to allow for timing. If each connection
    // had the rate to itself, the longest would need only 5000 / 20000 = 0.25 s and the check
    // would fail.
    EXPECT_GE(took.count(), 0.9 * 12000 / 20000);
}

TEST(DevGateSample, SampleBuildRecordsHowItWasStarted) {
    test::TempDir dir;
    ASSERT_TRUE(write_sample_build(dir.path() / "sample.zip"));
    std::string unzip = "cd '" + dir.path().string() + "' && unzip -q sample.zip";
    ASSERT_EQ(std::system(unzip.c_str()), 0);
    auto game = dir.path() / "Lumbrin.app" / "Contents" / "MacOS" / "Lumbrin";
    auto perms = std::filesystem::status(game).permissions();
    // The mask keeps the nine permission bits. The build has to come out of unzip executable, or
    // it could not be started below.
    EXPECT_EQ(perms & std::filesystem::perms::all, static_cast<std::filesystem::perms>(0755));

    // Default log: beside the bundle.
    std::string run = "cd '" + game.parent_path().string() +
                      "' && env -i LUMBRIN_PLAYER_NAME=Ann LUMBRIN_PLAYER_TAG=0042 "
                      "LUMBRIN_GATE_URL=http://g ./Lumbrin 'eu-1.example:7777' > '" +
                      (dir.path() / "out.txt").string() + "'";
    // env -i clears the environment, so the three variables given are the only LUMBRIN_ ones the
    // build can see, and the log does not depend on the machine running the test.
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::ifstream out(dir.path() / "out.txt");
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "Lumbrin sample build started by Ann#0042 with server argument "
                    "'eu-1.example:7777'");
    // The full text is compared, so the log must hold exactly one start. It lies in the folder
    // that contains Lumbrin.app, although the build was started from inside the bundle.
    EXPECT_EQ(test::read_file(dir.path() / "sample-game.log"),
              "started with 1 argument(s): [eu-1.example:7777]\n"
              "LUMBRIN_GATE_URL=http://g\nLUMBRIN_PLAYER_NAME=Ann\n"
              "LUMBRIN_PLAYER_TAG=0042\n---\n");
}

} // namespace
} // namespace lumbrin::devgate
