// Linux's install step, the executable replaced by the downloaded one: on macOS the artifact is
// a bundle's archive, which replace_test.cpp and rollback_swap_macos_test.cpp install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "updater/update_flow_fixture.hpp"

namespace lumbrin::updater {
namespace {

using namespace testing;
using lumbrin::test::IsOk;

TEST_F(UpdateFlowTest, ANewerSignedReleaseReplacesTheLauncher) {
    auto next = release("0.3.2");
    publish("0.3.2", next);
    server.serve("/releases/lumbrin-launcher-0.3.2", next.body);
    server.start();

    std::vector<std::optional<std::uint64_t>> started;
    std::uint64_t received = 0;
    int finished = 0;
    Progress progress{[&](std::optional<std::uint64_t> length) { started.push_back(length); },
                      [&](std::uint64_t chunk) {
                          EXPECT_TRUE(started.size() == 1 && finished == 0);
                          received += chunk;
                      },
                      [&] { ++finished; },
                      {}};
    auto installed = check_and_install(progress);
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(run_launcher(launcher), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(list_names(dir / "install"), std::vector<std::string>{"lumbrin-launcher"});
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], next.body.size());
    EXPECT_EQ(received, next.body.size());
    EXPECT_EQ(finished, 1);
}

} // namespace
} // namespace lumbrin::updater
