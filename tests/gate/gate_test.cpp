// Build requests against the local gate: error texts, the base URL, the manifest and the
// download grant, each reply rule as a table of real replies.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "gate/grant.hpp"
#include "gate/manifest.hpp"
#include "gate/platform.hpp"
#include "lumbrin/config.hpp"
#include "support/certificate.hpp"
#include "support/gate.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"

namespace lumbrin::gate {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tables below use this both as the expected start of a schema error and as the mark of rows
// that need a further check.
constexpr std::string_view schema_prefix = "manifest does not match the canonical schema: ";

using test::IsOk;
using test::reply;
using test::start_gate;

// The texts are compared in full, so changing any wording, even the dash, has to be matched here
// and in the later tables that repeat it.
TEST(GateError, EveryKindRendersItsLine) {
    struct Case {
        GateError error;
        std::string text;
    };
    const Case cases[] = {
        {GateError::download_refused(),
         "the gate refused the download — redeem an invite code first"},
        {GateError::manifest_schema("missing member \"changelog\""),
         "manifest does not match the canonical schema: missing member \"changelog\""},
        {GateError::no_build("macOS"),
         "no macOS build is available for this release yet — check back soon"},
        {GateError::http_status(204), "gate returned HTTP 204"},
        {GateError::network("Failed to connect"), "network error: Failed to connect"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
    }
}

TEST(Platform, KeysAndDisplayNames) {
    struct Case {
        std::string_view key;
        std::string_view display_name;
    };
    // Just "mac" and "win64" have display names of their own; another key serves as its own name.
    // The match is case-sensitive, so "Mac" stays "Mac" and does not become "macOS", and an empty
    // key is accepted too.
    for (const auto& c : {Case{"mac", "macOS"}, Case{"win64", "Windows"}, Case{"linux", "linux"},
                          Case{"Mac", "Mac"}, Case{"", ""}}) {
        EXPECT_EQ(Platform::of_key(c.key), (Platform{c.key, c.display_name})) << c.key;
    }
    EXPECT_EQ(Platform::of_key("mac"), Platform::mac);
    EXPECT_EQ(Platform::of_key("win64"), Platform::win64);
}

// download_error takes no platform, and its text for a 404 names macOS. The other errors keep the
// text they already have.
TEST(GateError, DownloadErrorTurnsOnly404IntoNoBuild) {
    struct Case {
        GateError error;
        std::string text;
    };
    const Case cases[] = {
        {GateError::http_status(404),
         "no macOS build is available for this release yet — check back soon"},
        {GateError::http_status(500), "gate returned HTTP 500"},
        {GateError::http_status(403), "gate returned HTTP 403"},
        {GateError::download_refused(),
         "the gate refused the download — redeem an invite code first"},
        {GateError::network("boom"), "network error: boom"},
        {GateError::manifest_schema("x"), "manifest does not match the canonical schema: x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_error(c.error), c.text);
    }
}

TEST(BaseUrl, EnvironmentValueIsUsedUntouched) {
    // Starts with the variable unset, the one case besides invalid text in which the default is
    // expected.
    test::ScopedEnv env("LUMBRIN_GATE_URL", std::nullopt);
    EXPECT_EQ(gate_base_url(), config::default_gate_url);
    // An empty value counts as set and does not lead to the default. Spaces and trailing slashes
    // are kept as well, since slashes are cut later by request_url. The last value ends in a valid
    // two-byte UTF-8 character.
    for (std::string value : {"http://127.0.0.1:1234", "", " https://x.example/ ", "//",
                              "https://gate.example/caf\xc3\xa9"}) {
        env.set(value);
        EXPECT_EQ(gate_base_url(), value);
    }
    // Not Unicode: the default instead.
    for (std::string value : {"https://x\xff", "https://x\xc3", "https://\xed\xa0\x80"}) {
        env.set(value);
        EXPECT_EQ(gate_base_url(), config::default_gate_url);
    }
}

TEST(BaseUrl, EveryTrailingSlashGoes) {
    struct Case {
        std::string base;
        std::string url;
    };
    const Case cases[] = {
        {"https://g.example", "https://g.example/me"},
        {"https://g.example/", "https://g.example/me"},
        {"https://g.example//", "https://g.example/me"},
        {"https://g.example/api///", "https://g.example/api/me"},
        {"", "/me"},
        {"///", "/me"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_url(c.base, "/me"), c.url) << c.base;
    }
}

class GateTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so forced replies and recorded requests do
    // not carry over from one test to the next.
    std::unique_ptr<devgate::DevGate> gate = start_gate();
};

TEST_F(GateTest, ManifestOfTheGateIsRead) {
    devgate::ManifestInfo info;
    info.server = "play.example:7777";
    info.changelog = "Fixed — everything.\nReally.";
    info.min_launcher_version = "0.2.0";
    gate->set_manifest_info(info);
    auto build = gate->current_build();

    // The extra slashes must not reach the gate: the request is looked up under plain "/manifest"
    // below.
    auto manifest = fetch_manifest(gate->url() + "///");
    ASSERT_THAT(manifest, IsOk());
    EXPECT_EQ(manifest->version, build.version);
    EXPECT_EQ(manifest->server, info.server);
    EXPECT_EQ(manifest->min_launcher_version, "0.2.0");
    EXPECT_EQ(manifest->changelog, info.changelog);
    // The gate offers no Windows build here, so this entry stays empty while the one for mac is
    // filled.
    EXPECT_FALSE(manifest->files.win64);
    auto mac = manifest->file_for("mac");
    ASSERT_THAT(mac, IsOk());
    EXPECT_EQ(mac->sha256, build.sha256);
    EXPECT_EQ(mac->size, build.size);

    auto received = gate->requests_to("/manifest");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].query, "");
    EXPECT_FALSE(received[0].header("Authorization"));
    EXPECT_EQ(received[0].headers.size(), 1u); // Host only
}

constexpr std::string_view file_entry = R"({"path":"p","sha256":"ab","size":7})";

// The extra text goes in right before "files", so it has to bring its own trailing comma:
// "notes":"n", gives ..."changelog":"c","notes":"n","files":... and without the comma the result
// would not be JSON.
std::string manifest_with(std::string_view files, std::string_view extra = "") {
    return R"({"version":"1.2.0","server":"s","minLauncherVersion":"0.3.0","changelog":"c",)" +
           std::string(extra) + R"("files":)" + std::string(files) + "}";
}

TEST_F(GateTest, ManifestReplyRule) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        // Empty: the manifest is read; otherwise the error text starts with this.
        std::string error;
    };
    // A std::string copy, because a string literal and a string_view cannot be joined with +.
    const std::string file(file_entry);
    // Unknown members and unknown platforms are ignored, but a missing, mistyped or duplicate
    // member is an error. The size must fit 64 unsigned bits: 18446744073709551615 is 2^64-1 and
    // is read, while one more has to fail and not wrap to 0. The status is judged before the body,
    // so 301 and 500 fail even with a valid manifest, and 204 does not count as success.
    const Case cases[] = {
        {"complete", 200, manifest_with(R"({"mac":)" + file + "}"), ""},
        {"extra member", 200, manifest_with("{}", R"("notes":"n",)"), ""},
        {"no files", 200, manifest_with("{}"), ""},
        {"mac null", 200, manifest_with(R"({"mac":null})"), ""},
        {"other platforms ignored", 200, manifest_with(R"({"linux":5})"), ""},
        {"largest size", 200,
         manifest_with(R"({"mac":{"path":"p","sha256":"a","size":18446744073709551615}})"), ""},
        {"missing changelog", 200,
         R"({"version":"1","server":"s","minLauncherVersion":"0","files":{}})",
         std::string(schema_prefix)},
        {"version a number", 200,
         R"({"version":1,"server":"s","minLauncherVersion":"0","changelog":"c","files":{}})",
         std::string(schema_prefix)},
        {"duplicate member", 200, manifest_with("{}", R"("version":"2",)"),
         std::string(schema_prefix)},
        {"size a string", 200, manifest_with(R"({"mac":{"path":"p","sha256":"a","size":"7"}})"),
         std::string(schema_prefix)},
        {"size negative", 200, manifest_with(R"({"mac":{"path":"p","sha256":"a","size":-1}})"),
         std::string(schema_prefix)},
        {"size above 2^64-1", 200,
         manifest_with(R"({"mac":{"path":"p","sha256":"a","size":18446744073709551616}})"),
         std::string(schema_prefix)},
        {"file without path", 200, manifest_with(R"({"mac":{"sha256":"a","size":1}})"),
         std::string(schema_prefix)},
        {"files not an object", 200, manifest_with("[]"), std::string(schema_prefix)},
        {"not JSON", 200, "<html>", std::string(schema_prefix)},
        {"empty body", 200, "", std::string(schema_prefix)},
        {"array", 200, "[]", std::string(schema_prefix)},
        {"204", 204, "", "gate returned HTTP 204"},
        {"301", 301, manifest_with("{}"), "gate returned HTTP 301"},
        {"403", 403, R"({"error":"no"})", "gate returned HTTP 403"},
        {"404", 404, "", "gate returned HTTP 404"},
        {"429", 429, R"({"error":"slow down","retry_after":5})", "gate returned HTTP 429"},
        {"500", 500, manifest_with("{}"), "gate returned HTTP 500"},
    };
    for (const auto& c : cases) {
        gate->set_reply("/manifest", reply(c.status, c.body));
        auto manifest = fetch_manifest(gate->url());
        if (c.error.empty()) {
            // GoogleTest evaluates the streamed message only when the check fails, so error() is
            // not called on a manifest that was read.
            EXPECT_TRUE(manifest) << c.name << ": " << manifest.error().text();
        } else {
            // ASSERT and not EXPECT, because the next line calls error(), which needs a failed
            // result. The price is that a wrong row ends the whole table.
            ASSERT_FALSE(manifest) << c.name;
            EXPECT_THAT(manifest.error().text(), StartsWith(c.error)) << c.name;
            if (c.error == schema_prefix) {
                // The reader's own description follows the prefix.
                EXPECT_GT(manifest.error().text().size(), schema_prefix.size()) << c.name;
            }
        }
    }
}

TEST_F(GateTest, ManifestRedirectIsNotFollowed) {
    devgate::Reply moved = reply(301, "");
    moved.headers = {{"Location", gate->url() + "/elsewhere"}};
    gate->set_reply("/manifest", moved);
    // A valid manifest waits at the target, so following the redirect would make the fetch succeed
    // and fail this test.
    gate->set_reply("/elsewhere", reply(200, manifest_with("{}")));
    auto manifest = fetch_manifest(gate->url());
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().text(), "gate returned HTTP 301");
    EXPECT_TRUE(gate->requests_to("/elsewhere").empty());
}

TEST_F(GateTest, FileForNamesThePlatform) {
    // A null entry is read without error and counts as no build, just like the absent win64 and
    // linux members.
    gate->set_reply("/manifest", reply(200, manifest_with(R"({"mac":null})")));
    auto manifest = fetch_manifest(gate->url());
    ASSERT_THAT(manifest, IsOk());
    struct Case {
        std::string key;
        std::string text;
    };
    for (const auto& c :
         {Case{"mac", "no macOS build is available for this release yet — check back soon"},
          Case{"win64", "no Windows build is available for this release yet — check back soon"},
          Case{"linux", "no linux build is available for this release yet — check back soon"}}) {
        // The error names the platform by its display name, so "win64" becomes "Windows", while
        // "linux" has no name of its own and shows the key.
        auto file = manifest->file_for(c.key);
        ASSERT_FALSE(file) << c.key;
        EXPECT_EQ(file.error().text(), c.text);
    }
    gate->set_reply("/manifest",
                    reply(200, manifest_with(R"({"win64":)" + std::string(file_entry) + "}")));
    // A second fetch gets the new reply, so no earlier manifest is reused. Now win64 has a file
    // and mac, absent this time, has none.
    manifest = fetch_manifest(gate->url());
    ASSERT_THAT(manifest, IsOk());
    EXPECT_EQ(manifest->file_for("win64"), (ManifestFile{"p", "ab", 7}));
    EXPECT_FALSE(manifest->file_for("mac"));
}

TEST(GateUnreachable, NetworkErrorsCarryTheClientsText) {
    // The empty value is used as it is, so the request has no host and fails in the client before
    // a gate is involved.
    test::ScopedEnv env("LUMBRIN_GATE_URL", "");
    auto empty = fetch_manifest(gate_base_url());
    ASSERT_FALSE(empty);
    EXPECT_THAT(empty.error().text(), StartsWith("network error: "));
    auto grant = request_download(gate_base_url(), DownloadCredential::session("t"), "mac");
    ASSERT_FALSE(grant);
    // download_error rewrites a 404 but leaves network errors alone, so the client's own text
    // still shows.
    EXPECT_THAT(download_error(grant.error()), StartsWith("network error: "));

    std::string gone;
    {
        // The gate is destroyed at the end of this block while its address is kept, which leaves a
        // port where nothing listens.
        auto gate = start_gate();
        gone = gate->url();
    }
    auto refused = fetch_manifest(gone);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(),
                StartsWith("network error: Failed to connect to 127.0.0.1 port"));
}

// The certificate is signed by itself and not by an authority the client knows, so the fetch must
// fail. If certificate checks were ever switched off, the manifest would be read and this test
// would fail.
TEST(GateTls, SelfSignedGateIsANetworkError) {
    devgate::Options options;
    options.tls = test::test_certificate();
    auto gate = start_gate(options);
    ASSERT_TRUE(gate);
    auto manifest = fetch_manifest(gate->url());
    ASSERT_FALSE(manifest);
    EXPECT_THAT(manifest.error().text(), StartsWith("network error: SSL certificate problem"));
}

// The body is compared byte for byte: no spaces, and "key" ahead of "platform". A session token
// does not appear here, since it travels in a header.
TEST(DownloadBody, CompactWithSortedKeys) {
    EXPECT_EQ(download_body(DownloadCredential::session("tok"), "mac"), R"({"platform":"mac"})");
    EXPECT_EQ(download_body(DownloadCredential::invite_key("K-1"), "mac"),
              R"({"key":"K-1","platform":"mac"})");
    EXPECT_EQ(download_body(DownloadCredential::invite_key("a\"b\\c\u00e9"), "win64"),
              "{\"key\":\"a\\\"b\\\\c\u00e9\",\"platform\":\"win64\"}");
}

TEST_F(GateTest, GrantWithSessionSendsBearerAndPlatformOnly) {
    // The fourth value is true here and false for player 8, whose session the gate refuses in a
    // later test.
    gate->add_player({"7", "Ann", "0007", true, std::nullopt});
    std::string token = gate->create_session("7");
    auto build = gate->current_build();

    // The trailing slash on the base is cut here too, so the request arrives at "/download".
    auto grant = request_download(gate->url() + "/", DownloadCredential::session(token), "mac");
    ASSERT_THAT(grant, IsOk());
    // The grant is compared as a whole with the gate's own build: file address, hash, size and
    // version.
    EXPECT_EQ(*grant, (DownloadGrant{gate->file_url(build.zip.filename().string()), build.sha256,
                                     build.size, build.version}));

    auto received = gate->requests_to("/download");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].body, R"({"platform":"mac"})");
}

// The counterpart of the session case: an invite key goes into the JSON body, and no Authorization
// header is sent.
TEST_F(GateTest, GrantWithInviteKeySendsItInTheBodyOnly) {
    gate->add_invite_key("legacy-key");
    auto grant = request_download(gate->url(), DownloadCredential::invite_key("legacy-key"), "mac");
    ASSERT_THAT(grant, IsOk());
    auto received = gate->requests_to("/download");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].header("Authorization"));
    EXPECT_EQ(received[0].body, R"({"key":"legacy-key","platform":"mac"})");
}

TEST_F(GateTest, GrantOverridesReachTheLauncher) {
    gate->add_invite_key("k");
    // This hash is set by hand and does not come from the archive. It still arrives unchanged, so
    // request_download passes the gate's values on without comparing them with a file.
    gate->set_grant_sha256(std::string(64, '0'));
    gate->set_grant_version("1.4.0-beta");
    auto grant = request_download(gate->url(), DownloadCredential::invite_key("k"), "mac");
    ASSERT_THAT(grant, IsOk());
    EXPECT_EQ(grant->sha256, std::string(64, '0'));
    EXPECT_EQ(grant->version, "1.4.0-beta");
}

// These replies come from the gate's own rules and are not forced. A session and an invite key can
// both be turned down, and both end as the same kind of error.
TEST_F(GateTest, GrantRefusalsFromTheGateItself) {
    gate->add_player({"8", "Bo", "0008", false, std::nullopt});
    std::string no_invite = gate->create_session("8");
    auto refused = request_download(gate->url(), DownloadCredential::session(no_invite), "mac");
    ASSERT_FALSE(refused);
    EXPECT_EQ(download_error(refused.error()),
              "the gate refused the download — redeem an invite code first");

    auto unknown_key = request_download(gate->url(), DownloadCredential::invite_key("nope"), "mac");
    ASSERT_FALSE(unknown_key);
    EXPECT_EQ(unknown_key.error().kind(), GateError::Kind::DownloadRefused);
}

TEST_F(GateTest, GrantReplyRule) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string text; // download_error's text, or its start for schema errors
    };
    const std::string schema(schema_prefix);
    // The schema rules match those of the manifest, but two statuses read differently: 403 becomes
    // the refusal text, and download_error turns 404 into the missing build. Other statuses such
    // as 429 keep their number.
    const Case cases[] = {
        {"url a number", 200, R"({"url":1,"sha256":"a","size":1,"version":"1"})", schema},
        {"url missing", 200, R"({"sha256":"a","size":1,"version":"1"})", schema},
        {"sha256 null", 200, R"({"url":"u","sha256":null,"size":1,"version":"1"})", schema},
        {"size a string", 200, R"({"url":"u","sha256":"a","size":"1","version":"1"})", schema},
        {"size negative", 200, R"({"url":"u","sha256":"a","size":-1,"version":"1"})", schema},
        {"size a fraction", 200, R"({"url":"u","sha256":"a","size":1.5,"version":"1"})", schema},
        {"version missing", 200, R"({"url":"u","sha256":"a","size":1})", schema},
        {"version an array", 200, R"({"url":"u","sha256":"a","size":1,"version":[]})", schema},
        {"duplicate url", 200, R"({"url":"u","url":"v","sha256":"a","size":1,"version":"1"})",
         schema},
        {"not JSON", 200, "oops", schema},
        {"204", 204, "", "gate returned HTTP 204"},
        {"301", 301, "", "gate returned HTTP 301"},
        {"403", 403, R"({"error":"x"})",
         "the gate refused the download — redeem an invite code first"},
        {"404", 404, "", "no macOS build is available for this release yet — check back soon"},
        {"429", 429, R"({"error":"x","retry_after":9})", "gate returned HTTP 429"},
        {"500", 500, "", "gate returned HTTP 500"},
    };
    for (const auto& c : cases) {
        gate->set_reply("/download", reply(c.status, c.body));
        auto grant = request_download(gate->url(), DownloadCredential::session("s"), "mac");
        // The row's reply must not produce a grant, since error() below needs a failed result.
        ASSERT_FALSE(grant) << c.name;
        EXPECT_THAT(download_error(grant.error()), StartsWith(c.text)) << c.name;
    }
    // The one good reply comes after the table: an unknown member is ignored, and values like "u"
    // and "a" pass, so the form of the address and the hash is not checked at this step.
    gate->set_reply("/download",
                    reply(200, R"({"url":"u","sha256":"a","size":1,"version":"1","extra":[]})"));
    auto extra = request_download(gate->url(), DownloadCredential::session("s"), "mac");
    ASSERT_THAT(extra, IsOk());
    EXPECT_EQ(*extra, (DownloadGrant{"u", "a", 1, "1"}));
}

} // namespace
} // namespace lumbrin::gate
