// The shipped settings on Linux: this platform's key, and the running executable as the system
// names it in /proc.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumbrin/config.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "updater/updater.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

using namespace testing;
using lumbrin::test::IsOk;

TEST(UpdaterSettings, TheShippedUpdaterReadsOnlyTheBuildSettings) {
    auto settings = [] {
        test::ScopedEnv endpoint("LUMBRIN_UPDATER_ENDPOINT",
                                 "http://127.0.0.1:1/launcher/updater.json");
        test::ScopedEnv key("LUMBRIN_UPDATER_PUBKEY", "");
        return Settings::current();
    }();
    ASSERT_THAT(settings, IsOk());
    EXPECT_EQ(settings->endpoint, config::updater_endpoint);
    EXPECT_EQ(settings->public_key, config::updater_public_key);
    EXPECT_EQ(settings->current_version, config::version);
    EXPECT_EQ(settings->platform, "linux-x86_64");
    // The running executable, resolved to its real path.
    EXPECT_EQ(settings->target, std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(settings->target, running_executable());
}

} // namespace
} // namespace lumbrin::updater
