/*
 * Exercises the launcher's self-update in two layers. The first tests hand JSON text straight to
 * read_document and look at the offer or the error kind that comes back. The later ones build on
 * UpdateFlowTest, whose local server publishes a release, and run check and download_and_install
 * against it. There the error kind, the server's hit counts and expect_untouched together show how
 * far an update got before it stopped.
 */
#include "updater/updater.hpp"

#include <optional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "updater/update_flow_fixture.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;
using Kind = UpdaterError::Kind;
using ::testing::Values;
using ::testing::WithParamInterface;

TEST(UpdaterError, EveryKindRendersItsLine) {
    // The wording is compared exactly, so a reworded line has to be changed here too, and a new
    // Kind is covered once it has a row.
    const std::vector<std::pair<Kind, std::string>> cases{
        {Kind::BadConfiguration, "the launcher's update settings are unusable"},
        {Kind::DocumentFetch, "could not fetch the launcher update information"},
        {Kind::DocumentStatus, "the launcher update host refused the request"},
        {Kind::DocumentInvalid, "the launcher update information is invalid"},
        {Kind::NoPlatform, "no launcher update is published for this platform"},
        {Kind::Download, "could not download the launcher update"},
        {Kind::DownloadStatus, "the launcher update download was refused"},
        {Kind::SignatureMalformed, "the launcher update's signature is malformed"},
        {Kind::KeyMismatch, "the launcher update is signed with an unknown key"},
        {Kind::SignatureInvalid, "the launcher update does not match its signature"},
        {Kind::CommentInvalid, "the launcher update's signed comment has been altered"},
        {Kind::CommentMismatch, "the launcher update's signature is for another release"},
        {Kind::ArchiveInvalid, "the launcher update's archive is unusable"},
        {Kind::Install, "could not install the launcher update"},
        {Kind::Location, "the launcher cannot update itself where it is"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(UpdaterError(kind).text(), text);
        // The detail follows a colon and a space: Kind::Install with "why" gives "could not
        // install the launcher update: why". Without a detail the line ends bare, with no colon.
        EXPECT_EQ(UpdaterError(kind, "why").text(), text + ": why");
    }
}

// A real signature text, good enough for reading documents (never verified there).
const std::string& sample_signature() {
    // Built on the first call and kept for the rest of the run. The key pair is made here, so a
    // signature built anew on each call would no longer equal the one already placed in a
    // document, and the comparison in the first ReadDocument test would fail.
    static const std::string text = [] {
        TempDir dir;
        auto key = make_key_pair(dir.path(), "k");
        write_file(dir / "f", "x");
        return sign(key, dir / "f", "c");
    }();
    return text;
}

// The running version 0.3.1 and the platform linux-x86_64 decide the expectations below. The https
// endpoint matters as well, since a plain http download is refused when the document comes from
// https.
Settings document_settings(std::string endpoint = "https://updates.example/launcher/updater.json") {
    return Settings{std::move(endpoint), "", "0.3.1", "linux-x86_64", "/nowhere/lumbrin-launcher"};
}

// The version goes into the download address too, so "0.3.2" gives the file name
// lumbrin-launcher-0.3.2. The darwin entry carries a signature that could not be read, and the
// document is still accepted: the entry for the running platform is the one that must be usable.
nlohmann::json sample_document(const std::string& version = "0.3.2") {
    return {{"version", version},
            {"notes", "Faster start.\n\n"},
            {"pub_date", "2026-12-16T02:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", "https://cdn.example/releases/lumbrin-launcher-" + version + "?token=1"},
                {"signature", sample_signature()}}},
              {"darwin-aarch64",
               {{"url", "https://cdn.example/releases/Lumbrin-Launcher.app.tar.gz"},
                {"signature", "x"}}}}}};
}

TEST(ReadDocument, OffersANewerVersionForThisPlatform) {
    auto offer = read_document(sample_document().dump(), document_settings());
    ASSERT_THAT(offer, IsOk());
    // The result holds two answers: the outer one says whether the document could be read, the
    // inner optional whether it offers something newer. Both are tested before the offer is used.
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "0.3.2");
    EXPECT_EQ((*offer)->notes, "Faster start.\n\n");
    EXPECT_EQ((*offer)->date, "2026-12-16T02:00:00Z");
    EXPECT_EQ((*offer)->url, "https://cdn.example/releases/lumbrin-launcher-0.3.2?token=1");
    EXPECT_EQ((*offer)->signature, sample_signature());
    EXPECT_EQ((*offer)->platform, "linux-x86_64");
    // The file name is the last part of the address's path; the query "?token=1" stays in the url
    // but must not end up in the name.
    EXPECT_EQ((*offer)->file_name, "lumbrin-launcher-0.3.2");

    auto bare = sample_document();
    bare.erase("notes");
    // One member is absent and the other null, and both must read as "not given" rather than as an
    // error.
    bare["pub_date"] = nullptr;
    offer = read_document(bare.dump(), document_settings());
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->notes, std::nullopt);
    EXPECT_EQ((*offer)->date, std::nullopt);
}

TEST(ReadDocument, OnlyNewerVersionsAreOffered) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"0.3.2", true},   {"v0.4", true},   {"0.3.1.1", true}, {"0.3.1", false},
        {"v0.3.1", false}, {"0.3.0", false}, {"0.2.9", false}};
    for (const auto& [version, offered] : cases) {
        auto offer = read_document(sample_document(version).dump(), document_settings());
        // The message is evaluated only when the assertion fails, so error() is not called on a
        // result that holds a value.
        ASSERT_TRUE(offer) << version << ": " << offer.error().text();
        EXPECT_EQ(offer->has_value(), offered) << version;
    }
}

TEST(ReadDocument, DocumentsThatOfferNothingUsableAreErrors) {
    // Starts from a fresh valid document on each call and applies one change, so the error kind
    // can be traced to that change alone.
    auto with = [](auto change) {
        auto document = sample_document();
        change(document);
        return document.dump();
    };
    // The broken and the duplicate-member texts are written out by hand because a nlohmann::json
    // object holds a key only once and always dumps to well-formed text.
    const std::vector<std::tuple<std::string, std::string, Kind>> cases{
        {"not json", "{\"version\": ", Kind::DocumentInvalid},
        {"duplicate member", R"({"version":"0.3.2","version":"0.3.3","platforms":{}})",
         Kind::DocumentInvalid},
        {"no version", with([](auto& d) { d.erase("version"); }), Kind::DocumentInvalid},
        {"version with a space", with([](auto& d) { d["version"] = "0.3.2 x"; }),
         Kind::DocumentInvalid},
        {"notes not text", with([](auto& d) { d["notes"] = 3; }), Kind::DocumentInvalid},
        {"no platforms", with([](auto& d) { d.erase("platforms"); }), Kind::DocumentInvalid},
        {"not for this platform", with([](auto& d) { d["platforms"].erase("linux-x86_64"); }),
         Kind::NoPlatform},
        {"no url", with([](auto& d) { d["platforms"]["linux-x86_64"].erase("url"); }),
         Kind::DocumentInvalid},
        {"file url",
         with([](auto& d) { d["platforms"]["linux-x86_64"]["url"] = "file:///bin/sh"; }),
         Kind::DocumentInvalid},
        {"plain http from an https host", with([](auto& d) {
             d["platforms"]["linux-x86_64"]["url"] = "http://cdn.example/lumbrin-launcher";
         }),
         Kind::DocumentInvalid},
        {"no file name",
         with([](auto& d) { d["platforms"]["linux-x86_64"]["url"] = "https://cdn.example/"; }),
         Kind::DocumentInvalid},
        {"no signature", with([](auto& d) { d["platforms"]["linux-x86_64"].erase("signature"); }),
         Kind::DocumentInvalid},
        {"unreadable signature",
         with([](auto& d) { d["platforms"]["linux-x86_64"]["signature"] = "abc"; }),
         Kind::DocumentInvalid},
    };
    for (const auto& [label, text, kind] : cases) {
        auto offer = read_document(text, document_settings());
        ASSERT_FALSE(offer) << label;
        EXPECT_EQ(offer.error().kind(), kind) << label << ": " << offer.error().text();
    }
    // This error also names the platform that was looked for, which the table above does not
    // compare.
    auto missing = read_document(with([](auto& d) { d["platforms"].erase("linux-x86_64"); }),
                                 document_settings());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "no launcher update is published for this platform: linux-x86_64");
}

TEST_F(UpdateFlowTest, NothingNewerMeansNoOfferAndNoDownload) {
    auto same = release("0.3.1");
    publish("0.3.1", same);
    // The release is really there to be fetched, so a hit count of 0 means that it was not asked
    // for.
    server.serve("/releases/lumbrin-launcher-0.3.1", same.body);
    server.start();
    auto offer = check(settings);
    ASSERT_THAT(offer, IsOk());
    EXPECT_FALSE(*offer);
    EXPECT_EQ(server.hits("/releases/lumbrin-launcher-0.3.1"), 0);
}

// A release the host serves that its signature gives away: refused, and nothing replaced.
struct Refusal {
    std::string name;
    std::string built;                 // the version the release is built and signed as
    bool other_key;                    // signed with a key the launcher does not trust
    std::string offered;               // the version the document offers it as
    std::optional<std::string> served; // bytes served in place of the release's own
    Kind kind;
    std::string text; // the error's whole line, where the case fixes it
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// UpdateFlowTest brings the server, key and settings and WithParamInterface the row, so each
// Refusal runs in a fixture of its own.
class RefusedReleaseTest : public UpdateFlowTest, public WithParamInterface<Refusal> {};

TEST_P(RefusedReleaseTest, IsRefusedAndNothingReplaced) {
    const Refusal& refusal = GetParam();
    const KeyPair signer = refusal.other_key ? make_key_pair(dir.path(), "other") : key;
    auto next = release(refusal.built, signer);
    // The document's version comes from `offered`, while the signature and the served path come
    // from `built`. They differ only in the replay row, 0.3.3 against 0.3.0.
    publish(refusal.offered, next);
    // Replaced bytes are served under the signature made for next.body, which is what makes them
    // fail the check.
    server.serve("/releases/lumbrin-launcher-" + refusal.built, refusal.served.value_or(next.body));
    server.start();
    auto installed = check_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), refusal.kind);
    // An empty text means that the row fixes the kind alone.
    if (!refusal.text.empty()) {
        EXPECT_EQ(installed.error().text(), refusal.text);
    }
    expect_untouched();
}

// The last argument names each instance after its row. GoogleTest accepts only letters, digits and
// underscores in such a name and refuses duplicates, so a new row needs a unique name without
// spaces.
INSTANTIATE_TEST_SUITE_P(
    UpdateFlow, RefusedReleaseTest,
    Values(Refusal{"TamperedArtifact", "0.3.2", false, "0.3.2", "#!/bin/sh\necho pwned\n",
                   Kind::SignatureInvalid, ""},
           Refusal{"SignedWithAnotherKey", "0.3.2", true, "0.3.2", std::nullopt, Kind::KeyMismatch,
                   ""},
           // Properly signed 0.3.0, offered as 0.3.3: the trusted comment gives it away.
           Refusal{"OldReleaseReplayedAsANewerOne", "0.3.0", false, "0.3.3", std::nullopt,
                   Kind::CommentMismatch,
                   "the launcher update's signature is for another release: "
                   "\"lumbrin-launcher 0.3.0 linux-x86_64 lumbrin-launcher-0.3.0\""}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateFlowTest, TransferFailuresLeaveTheLauncherUntouched) {
    auto next = release("0.3.2");
    publish("0.3.2", next);
    server.serve("/releases/missing", "", 404);
    // Ten bytes are sent against the full size, so the transfer ends short. That is a Download
    // error, not a refusal by the host.
    server.serve_cut_off("/releases/cut", next.body.substr(0, 10), next.body.size());
    server.start();

    auto offer = check(settings);
    ASSERT_TRUE(offer && *offer);
    const std::vector<std::pair<std::string, Kind>> cases{
        {"/releases/missing", Kind::DownloadStatus},
        {"/releases/cut", Kind::Download},
    };
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path);
        // A copy with just the address changed: version and signature stay good, so the failure
        // comes from the transfer.
        Offer moved = **offer;
        moved.url = server.url(path);
        bool finished = false;
        auto installed =
            download_and_install(moved, Progress{{}, {}, [&] { finished = true; }, {}}, settings);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind(), kind) << installed.error().text();
        // The finished callback must stay silent on failure, or a caller would report an update
        // that did not happen.
        EXPECT_FALSE(finished);
        expect_untouched();
    }
    auto missing = download_and_install(Offer{**offer}, {}, settings);
    ASSERT_FALSE(missing); // the real release path is not served at all
    // The part after the colon is libcurl's wording for an HTTP error, so this expectation depends
    // on that library too.
    EXPECT_EQ(missing.error().text(), "the launcher update download was refused: "
                                      "The requested URL returned error: 404");
}

// The three failures come from three stages: a 200 answer with broken JSON is DocumentInvalid, a
// 404 is DocumentStatus, and no connection at all is DocumentFetch.
TEST_F(UpdateFlowTest, UnusableDocumentsAndHostsAreCheckErrors) {
    server.serve("/launcher/updater.json", "{\"version\": ", 200);
    server.serve("/gone.json", "", 404);
    server.start();
    auto offer = check(settings);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().kind(), Kind::DocumentInvalid);

    settings.endpoint = server.url("/gone.json");
    offer = check(settings);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().kind(), Kind::DocumentStatus);

    settings.endpoint =
        "http://127.0.0.1:" + std::to_string(closed_port()) + "/launcher/updater.json";
    offer = check(settings);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().kind(), Kind::DocumentFetch);
    // Only the start is compared, as the rest describes the connection failure and may vary
    // between systems.
    EXPECT_TRUE(
        offer.error().text().starts_with("could not fetch the launcher update information: "));
}

TEST_F(UpdateFlowTest, ABuildWithoutAnUpdateKeyHasSelfUpdateSwitchedOff) {
    auto next = release("0.3.2");
    publish("0.3.2", next);
    server.start();
    settings.public_key = "";
    auto offer = check(settings);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().kind(), Kind::BadConfiguration);
    EXPECT_EQ(offer.error().text(), "the launcher's update settings are unusable: self-update is "
                                    "switched off: this build has no update key");
    // No request for the document itself: the absent key is noticed before the network is used.
    EXPECT_EQ(server.hits("/launcher/updater.json"), 0);
    expect_untouched();
}

TEST_F(UpdateFlowTest, AnUnusableConfiguredKeyRefusesBeforeDownloading) {
    auto next = release("0.3.2");
    publish("0.3.2", next);
    server.serve("/releases/lumbrin-launcher-0.3.2", next.body);
    server.start();
    // The space and the "!" lie outside the base64 alphabet, so the key cannot be decoded.
    settings.public_key = "not base64!";
    auto installed = check_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), Kind::BadConfiguration);
    // The release is served and correctly signed, so 0 hits show that the key is examined before
    // the download and not first when the signature is checked. Whether the document was fetched
    // is left open here.
    EXPECT_EQ(server.hits("/releases/lumbrin-launcher-0.3.2"), 0);
    expect_untouched();
}

TEST_F(UpdateFlowTest, ALauncherInAFolderItCannotChangeSaysSoBeforeDownloading) {
    auto next = release("0.3.2");
    publish("0.3.2", next);
    server.serve("/releases/lumbrin-launcher-0.3.2", next.body);
    server.start();
    // Held in a named variable so that the folder stays locked until the test ends, through the
    // install attempt and the final look at the files.
    Unwritable locked(dir / "install");
    // Root ignores permission bits, so the lock may have no effect there and the test would prove
    // nothing.
    if (!locked.applied())
        GTEST_SKIP() << "this file system cannot make a folder unwritable for root";
    auto installed = check_and_install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), Kind::Location);
    // The folder is tried before the transfer, so the user is not made to wait for a download that
    // could not be installed.
    EXPECT_EQ(server.hits("/releases/lumbrin-launcher-0.3.2"), 0);
    expect_untouched();
}

} // namespace
} // namespace lumbrin::updater
