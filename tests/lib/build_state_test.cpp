#include "lib/build_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace lumbrin::lib {
namespace {

namespace fs = std::filesystem;

gate::Manifest manifest(std::string latest, std::string min_launcher) {
    return gate::Manifest{latest, "play.example:7777", min_launcher, "Fixes.", {}};
}

// The rule the status word, update and play share; the seal check of a healthy folder passes
// here (there is no checker on Linux), so only a missing folder is damaged.
TEST(BuildState, JudgesTheInstalledBuildAgainstTheLatest) {
    test::TempDir dir;
    const auto intact = dir.path() / "intact";
    fs::create_directories(intact / "Lumbrin.app" / "Contents" / "MacOS");
    const auto gone = dir.path() / "gone";
    const struct {
        const char* name;
        std::string latest;
        std::optional<install::CurrentInstall> installed;
        BuildState expected;
    } cases[] = {
        {"nothing installed", "1.4.0", std::nullopt, BuildState::NotInstalled},
        {"a newer build out", "1.4.1", install::CurrentInstall{"1.4.0", intact},
         BuildState::Outdated},
        // A newer build is offered whatever the folder's state: no seal check is needed.
        {"a newer build out, folder gone", "1.4.1", install::CurrentInstall{"1.4.0", gone},
         BuildState::Outdated},
        {"current and intact", "1.4.0", install::CurrentInstall{"1.4.0", intact},
         BuildState::Current},
        {"current, v-prefixed", "v1.4.0", install::CurrentInstall{"1.4.0", intact},
         BuildState::Current},
        {"current, folder gone", "1.4.0", install::CurrentInstall{"1.4.0", gone},
         BuildState::Damaged},
        {"installed newer than latest", "1.4.0", install::CurrentInstall{"1.5.0", intact},
         BuildState::Current},
        {"installed newer than latest, folder gone", "1.4.0",
         install::CurrentInstall{"1.5.0", gone}, BuildState::Damaged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installed_build_state(manifest(c.latest, "0.3.0"), c.installed), c.expected)
            << c.name;
}

TEST(BuildState, TheLauncherIsOutdatedOnlyBelowTheManifestsMinimum) {
    for (const char* minimum : {"0.3.2", "v0.3.2", "0.4.0", "1.0.0"})
        EXPECT_TRUE(launcher_outdated(manifest("1.4.0", minimum))) << minimum;
    for (const char* minimum : {"0.3.1", "v0.3.1", "0.3.0", "0.0.1"})
        EXPECT_FALSE(launcher_outdated(manifest("1.4.0", minimum))) << minimum;
}

} // namespace
} // namespace lumbrin::lib
