/*
 * Checks build_report and its JSON form against throwaway launcher directories. The helpers make
 * the inputs: a gate manifest held in memory, and an installed-version record written through
 * install::Layout with or without a build directory behind it. The tests pass these to
 * build_report with a signed-in flag and an optional player, then compare report fields or the
 * exact dumped text. The expectations rest on a launcher version of 0.3.1, so a change of that
 * version must be carried into the table and both JSON strings.
 */
#include "install/layout.hpp"
#include "lib/status.hpp"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/store.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

using test::IsOk;

namespace fs = std::filesystem;

// With mac false, files.mac stays unset, which is how a release without a macOS build looks to
// build_report.
gate::Manifest manifest(std::string latest, std::string min_launcher, bool mac = true) {
    gate::Manifest m{latest, "play.example:7777", min_launcher, "Fixes.", {}};
    if (mac)
        m.files.mac = gate::ManifestFile{"builds/x.zip", "ab", 10};
    return m;
}

// Records `version` as installed; the build directory exists only when `intact`.
void install(const fs::path& dir, const std::string& version, bool intact) {
    auto build = dir / "versions" / version;
    if (intact)
        fs::create_directories(build / "Lumbrin.app" / "Contents" / "MacOS");
    // The record is written in both cases, so without the directory it points at a path that does
    // not exist. A fatal assertion leaves only this helper; the calling test goes on.
    ASSERT_THAT(install::Layout(dir).write_record({version, build}), IsOk());
}

// The minimum launcher version outranks the build: 0.3.2 against 0.3.1 gives LauncherOutdated even
// when the installed build is current.
TEST(BuildReport, DecidesTheStatusWord) {
    struct Case {
        const char* name;
        std::string min_launcher;
        std::string latest;
        std::optional<std::string> installed;
        bool intact;
        Status expected;
    } cases[] = {
        {"launcher too old, nothing installed",
         "0.3.2",
         "1.4.0",
         {},
         true,
         Status::LauncherOutdated},
        {"launcher too old, current build", "0.3.2", "1.4.0", "1.4.0", true,
         Status::LauncherOutdated},
        {"exactly this launcher", "0.3.1", "1.4.0", "1.4.0", true, Status::UpToDate},
        {"v-prefixed launcher version", "v0.3.1", "1.4.0", "1.4.0", true, Status::UpToDate},
        {"nothing installed", "0.3.0", "1.4.0", {}, true, Status::UpdateAvailable},
        {"newer build out", "0.3.0", "1.4.1", "1.4.0", true, Status::UpdateAvailable},
        {"current but its directory is gone", "0.3.0", "1.4.0", "1.4.0", false,
         Status::UpdateAvailable},
        {"installed newer than latest", "0.3.0", "1.4.0", "1.5.0", true, Status::UpToDate},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.installed)
            install(dir.path(), *c.installed, c.intact);
        auto m = manifest(c.latest, c.min_launcher);
        auto report = build_report(dir.path(), &m, true, std::nullopt);
        EXPECT_EQ(status_word(report.status), status_word(c.expected)) << c.name;
        // The recorded version is reported even when its directory is gone; only the status
        // changes, to UpdateAvailable.
        EXPECT_EQ(report.installed_version, c.installed) << c.name;
        EXPECT_EQ(report.latest_version, c.latest) << c.name;
        EXPECT_EQ(report.build_unavailable, std::nullopt) << c.name;
    }
}

TEST(BuildReport, NamesAMissingMacBuildWithoutChangingTheStatus) {
    test::TempDir dir;
    auto m = manifest("1.4.0", "0.3.0", false);
    auto report = build_report(dir.path(), &m, false, std::nullopt);
    EXPECT_EQ(report.status, Status::UpdateAvailable);
    EXPECT_EQ(report.build_unavailable,
              "no macOS build is available for this release yet — check back soon");
}

// Absent values are written as null, not left out, and the comparison of the whole dump fixes the
// order of the keys.
TEST(BuildReport, WithoutAManifestIsOfflineAndAlwaysHasAllTenKeysInOrder) {
    test::TempDir dir;
    install(dir.path(), "1.4.0", true);
    // A key file holding only white space counts as no key. The temporary stream closes at the end
    // of this statement, so the text is on disk before the report reads it.
    std::ofstream(dir.path() / "invite_key") << "  \n";
    auto report = build_report(dir.path(), nullptr, true, std::nullopt).to_json();
    EXPECT_EQ(report.dump(),
              R"({"launcherVersion":"0.3.1","installedVersion":"1.4.0","latestVersion":null,)"
              R"("changelog":null,"server":null,"hasInviteKey":false,"signedIn":true,)"
              R"("player":null,"status":"offline","buildUnavailable":null})");

    // Reopening truncates the file. White space around a real key does not stop it from counting.
    std::ofstream(dir.path() / "invite_key") << " KEY-1\n";
    auto m = manifest("1.4.0", "0.3.0");
    auto full = build_report(dir.path(), &m, true, records::GatePlayer{"42", "Ada", "0007", true})
                    .to_json();
    EXPECT_EQ(full.dump(),
              R"({"launcherVersion":"0.3.1","installedVersion":"1.4.0","latestVersion":"1.4.0",)"
              R"("changelog":"Fixes.","server":"play.example:7777","hasInviteKey":true,)"
              R"("signedIn":true,"player":{"discordId":"42","name":"Ada","tag":"0007",)"
              R"("hasInvite":true},"status":"upToDate","buildUnavailable":null})");
}

} // namespace
} // namespace lumbrin::lib
