// A real program replacing its own running executable and restarting into the new one.
#include <gtest/gtest.h>

#include "updater/probe_fixture.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class SelfUpdateTest : public ProbeTest {
  protected:
    void SetUp() override {
        ProbeTest::SetUp();
        publish_probe("0.3.2", "self_update_probe_next", server.url("/releases"), dir / "out");
        if (HasFatalFailure())
            return;
        server.serve("/launcher/updater.json", read_file(dir / "out/updater.json"));
    }

    RunResult update() {
        return run(
            {launcher.string(), "--update"},
            {.environment = {{"LUMBRIN_UPDATER_ENDPOINT", server.url("/launcher/updater.json")},
                             {"LUMBRIN_UPDATER_PUBKEY", key.configured()}}});
    }
    std::string version() { return run({launcher.string(), "--version"}).output; }

    Server server;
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
