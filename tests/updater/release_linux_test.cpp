// Publishing with the release tool and installing what it published, end to end: the Linux
// launcher installs through the updater's own road, which replaces an executable (a Mac installs
// a bundle's archive, as the second half does on every platform, and replace_test.cpp too).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "updater/minisign.hpp"
#include "updater/replace.hpp"
#include "updater/staging.hpp"
#include "updater/updater.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lumbrin::test::IsOk;

// Builds one release for two platforms, then installs the Linux half through `check` and
// `download_and_install` and the macOS half by calling the verification and bundle steps directly.
TEST(ReleaseTool, WhatItPublishesInstalls) {
    TempDir dir;
    auto key = make_key_pair(dir.path(), "release");
    write_launcher(dir / "lumbrin-launcher", "0.3.2");
    auto bundle = dir / "build/Lumbrin Launcher.app";
    fs::create_directories(bundle / "Contents/MacOS");
    write_launcher(bundle / "Contents/MacOS/lumbrin-launcher", "0.3.2");

    // The tool writes download addresses into updater.json, so the server's address is needed
    // before anything is published. Serving starts later, once the files exist.
    Server server;
    auto out = dir / "out";
    auto published =
        run({"python3", publish_tool, "--key", key.secret_key.string(), "--pub",
             key.public_key.string(), "--version", "0.3.2", "--base-url", server.url("/releases/"),
             "--out", out.string(), "--notes", "Faster start.", "--date", "2026-12-16T02:00:00Z",
             "linux-x86_64=" + (dir / "lumbrin-launcher").string(),
             "darwin-aarch64=" + bundle.string()});
    ASSERT_EQ(published.status, 0) << published.output;
    // The Linux launcher is published as a bare executable and the bundle as an archive, each with
    // its signature file beside it.
    EXPECT_EQ(list_names(out), (std::vector<std::string>{
                                   "lumbrin-launcher-0.3.2-darwin-aarch64.app.tar.gz",
                                   "lumbrin-launcher-0.3.2-darwin-aarch64.app.tar.gz.minisig",
                                   "lumbrin-launcher-0.3.2-linux-x86_64",
                                   "lumbrin-launcher-0.3.2-linux-x86_64.minisig",
                                   "updater.json",
                               }));
    auto document = nlohmann::json::parse(read_file(out / "updater.json"));
    EXPECT_EQ(document["pub_date"], "2026-12-16T02:00:00Z");
    EXPECT_EQ(document["platforms"]["darwin-aarch64"]["url"],
              server.url("/releases/lumbrin-launcher-0.3.2-darwin-aarch64.app.tar.gz"));

    // The Linux launcher takes the update through the updater's own road.
    server.serve("/launcher/updater.json", read_file(out / "updater.json"));
    // No .minisig file is served. The signature travels inside updater.json, so the install has to
    // manage with the document and the artifact.
    server.serve("/releases/lumbrin-launcher-0.3.2-linux-x86_64",
                 read_file(out / "lumbrin-launcher-0.3.2-linux-x86_64"));
    server.start();
    fs::create_directory(dir / "install");
    auto launcher = dir / "install/lumbrin-launcher";
    write_launcher(launcher, "0.3.1");
    // The current version 0.3.1 is older than the published 0.3.2, which gives `check` something
    // to offer. No rollback folder is named.
    Settings settings{server.url("/launcher/updater.json"), key.configured(), "0.3.1",
                      "linux-x86_64", launcher};
    auto offer = check(settings);
    ASSERT_THAT(offer, IsOk());
    // `check` can succeed and still hold no offer when there is no update, so the result and its
    // content are tested separately.
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->notes, "Faster start.");
    auto installed = download_and_install(**offer, {}, settings);
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(run_launcher(launcher), "lumbrin-launcher 0.3.2\n");

    // The macOS bundle verifies under the comment the launcher expects, and unpacks into place.
    const std::string name = "lumbrin-launcher-0.3.2-darwin-aarch64.app.tar.gz";
    auto public_key = minisign::decode_configured_key(key.configured());
    ASSERT_THAT(public_key, IsOk());
    // The expected comment is composed here from version, platform and file name. Verification
    // succeeds only if the tool signed exactly the same words.
    auto verified = minisign::verify_file(
        out / name, document["platforms"]["darwin-aarch64"]["signature"].get<std::string>(),
        *public_key, minisign::trusted_comment("0.3.2", "darwin-aarch64", name));
    ASSERT_THAT(verified, IsOk());
    auto target = dir / "Applications/Lumbrin Launcher.app";
    fs::create_directories(target / "Contents/MacOS");
    write_launcher(target / "Contents/MacOS/lumbrin-launcher", "0.3.1");
    auto staged = staging_path(target, "download");
    // Installing uses up the staged archive, so a copy is staged and the published file stays in
    // place.
    fs::copy_file(out / name, staged);
    auto swapped = install_bundle(staged, target);
    ASSERT_THAT(swapped, IsOk());
    // The target held 0.3.1 until now, so this output can only come from the launcher inside the
    // unpacked archive.
    EXPECT_EQ(run_launcher(target / "Contents/MacOS/lumbrin-launcher"), "lumbrin-launcher 0.3.2\n");
}

} // namespace
} // namespace lumbrin::updater
