// A real program replacing its own running executable and restarting into the new one.
#include <gtest/gtest.h>

#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const fs::path probe_dir = LUMBRIN_BINARY_DIR "/tests/updater";
const std::string publish_tool = LUMBRIN_SOURCE_DIR "/tools/release/publish";

class SelfUpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key = make_key_pair(dir.path(), "release");
        fs::create_directory(dir / "install");
        launcher = dir / "install/lumbrin-launcher";
        fs::copy_file(probe_dir / "self_update_probe", launcher);
        auto published =
            run({"python3", publish_tool, "--key", key.secret_key.string(), "--version", "0.3.2",
                 "--base-url", server.url("/releases"), "--out", (dir / "out").string(),
                 "linux-x86_64=" + (probe_dir / "self_update_probe_next").string()});
        ASSERT_EQ(published.status, 0) << published.output;
        server.serve("/launcher/updater.json", read_file(dir / "out/updater.json"));
    }

    RunResult update() {
        return run(
            {launcher.string(), "--update"},
            {.environment = {{"LUMBRIN_UPDATER_ENDPOINT", server.url("/launcher/updater.json")},
                             {"LUMBRIN_UPDATER_PUBKEY", key.configured()}}});
    }
    std::string version() { return run({launcher.string(), "--version"}).output; }

    TempDir dir;
    KeyPair key;
    Server server;
    fs::path launcher;
};

TEST_F(SelfUpdateTest, TheRunningLauncherReplacesItselfAndRestartsAsTheNewVersion) {
    server.serve("/releases/lumbrin-launcher-0.3.2-linux-x86_64",
                 read_file(dir / "out/lumbrin-launcher-0.3.2-linux-x86_64"));
    server.start();
    ASSERT_EQ(version(), "lumbrin-launcher 0.3.1\n");
    auto updated = update();
    EXPECT_EQ(updated.status, 0);
    EXPECT_EQ(updated.output, "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(version(), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(list_names(dir / "install"), std::vector<std::string>{"lumbrin-launcher"});
}

TEST_F(SelfUpdateTest, ARefusedUpdateLeavesTheRunningLauncherAsItWas) {
    // The published signature, but another build's bytes.
    server.serve("/releases/lumbrin-launcher-0.3.2-linux-x86_64",
                 read_file(probe_dir / "self_update_probe"));
    server.start();
    auto updated = update();
    EXPECT_EQ(updated.status, 3);
    EXPECT_EQ(updated.output, "install failed: the launcher update does not match its signature\n");
    EXPECT_EQ(version(), "lumbrin-launcher 0.3.1\n");
    EXPECT_EQ(list_names(dir / "install"), std::vector<std::string>{"lumbrin-launcher"});
}

} // namespace
} // namespace lumbrin::updater
