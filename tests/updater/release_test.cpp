/*
 * Runs the release tool on input it must turn down and checks that it exits with status 1 and
 * writes no updater.json, the document through which launchers find an update.
 */
#include <gtest/gtest.h>

#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(ReleaseTool, RefusesWhatNoLauncherCouldInstall) {
    TempDir dir;
    auto key = make_key_pair(dir.path(), "release");
    write_launcher(dir / "lumbrin-launcher", "0.3.2");
    const std::string artifact = (dir / "lumbrin-launcher").string();
    // Each case has one flaw: a space in the version, an unsupported platform, a plain file where
    // macOS needs a bundle, and a path that does not exist.
    const std::vector<std::vector<std::string>> cases{
        {"--version", "0.3.2 beta", "linux-x86_64=" + artifact},
        {"--version", "0.3.2", "windows-x86_64=" + artifact},
        {"--version", "0.3.2", "darwin-aarch64=" + artifact},
        {"--version", "0.3.2", "linux-x86_64=" + (dir / "missing").string()},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> argv{"python3",    publish_tool,
                                      "--key",      key.secret_key.string(),
                                      "--base-url", "https://example.invalid/releases",
                                      "--out",      (dir / "out").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto published = run(argv);
        EXPECT_EQ(published.status, 1) << extra.back() << ": " << published.output;
        // The cases share one output folder, so a document written by one would fail the later
        // ones too.
        EXPECT_FALSE(fs::exists(dir / "out/updater.json"));
    }
}

} // namespace
} // namespace lumbrin::updater
