// The update command against the local gate: what it downloads, when it downloads nothing,
// what it refuses, and how it lines up with play and get_status.
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"
#include "lib/router.hpp"

namespace lumbrin::e2e {
namespace {

// A player who holds an invite, signed in.
std::string sign_in_player_with_invite(World& world) {
    world.gate().add_player({"200000000000000002", "Queue Tester", "0002", true, {}});
    auto token = world.gate().create_session("200000000000000002");
    save_session(token);
    return token;
}

std::size_t archive_downloads(World& world) {
    std::size_t count = 0;
    for (const auto& request : world.gate().requests())
        count += request.path.starts_with("/files/") ? 1 : 0;
    return count;
}

TEST(Update, CurrentBuildDownloadsNothingAndADeletedBuildIsInstalledAgain) {
    World world;
    auto token = sign_in_player_with_invite(world);
    auto first = world.invoke("update");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(archive_downloads(world), 1u);

    // Current and intact: the manifest and the player are asked for, nothing else.
    world.gate().clear_requests();
    auto again = world.invoke("update");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(parse_json(again.out)["status"], "upToDate");
    EXPECT_EQ(again.err.find("event "), std::string::npos) << again.err;
    std::vector<std::string> paths;
    for (const auto& request : world.gate().requests())
        paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/manifest", "/me"}));

    // The recorded build directory is gone: the report offers the update, which repairs it.
    fs::remove_all(world.managed() / "versions" / "1.0.0");
    EXPECT_EQ(parse_json(world.invoke("get_status").out)["status"], "updateAvailable");
    auto repaired = world.invoke("update");
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(parse_json(repaired.out)["status"], "upToDate");
    EXPECT_EQ(archive_downloads(world), 1u);
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions" / "1.0.0" / "Lumbrin.app"));
    for (const auto* outcome : {&first, &again, &repaired})
        EXPECT_EQ((outcome->out + outcome->err).find(token), std::string::npos);
}

TEST(Update, SignedOutWithOnlyALegacyKeyTheGrantCarriesTheKey) {
    World world;
    auto refused = world.invoke("update");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "sign in with Discord before downloading the game\n");
    EXPECT_TRUE(world.gate().requests().empty());

    world.gate().add_invite_key("LEGACY-KEY-1");
    write_file(world.managed() / "invite_key", "  LEGACY-KEY-1\r\n");
    auto outcome = world.invoke("update");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto report = parse_json(outcome.out);
    EXPECT_EQ(report["signedIn"], false);
    EXPECT_EQ(report["hasInviteKey"], true);
    EXPECT_EQ(report["installedVersion"], "1.0.0");
    auto grants = world.gate().requests_to("/download");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].body, R"({"key":"LEGACY-KEY-1","platform":"mac"})");
    EXPECT_EQ(grants[0].header("Authorization"), std::nullopt);
}

TEST(Update, GrantWithABetaTagIsRefusedBeforeAnyByteIsDownloaded) {
    World world;
    sign_in_player_with_invite(world);
    world.gate().set_grant_version("1.4.0-beta");
    auto outcome = world.invoke("update");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "version tag \"1.4.0-beta\" is not a valid version (expected v?[0-9][0-9.]*)\n");
    EXPECT_EQ(archive_downloads(world), 0u);
    EXPECT_FALSE(fs::exists(world.managed() / "current.json"));
}

TEST(Update, DigestMismatchLeavesTheInstalledBuildInForce) {
    World world;
    sign_in_player_with_invite(world);
    {
        auto installed = world.invoke("update");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    auto record = read_file(world.managed() / "current.json");

    auto zip = world.scratch() / "Lumbrin-1.1.0.zip";
    ASSERT_TRUE(devgate::write_sample_build(zip).has_value());
    ASSERT_TRUE(world.gate().add_build("1.1.0", zip).has_value());
    std::string wrong(64, '0');
    world.gate().set_grant_sha256(wrong);
    auto outcome = world.invoke("update");
    EXPECT_EQ(outcome.status, 1);
    auto last_line = outcome.err.substr(outcome.err.rfind('\n', outcome.err.size() - 2) + 1);
    EXPECT_TRUE(last_line.starts_with("sha256 mismatch: expected " + wrong + ", got "))
        << outcome.err;
    EXPECT_EQ(read_file(world.managed() / "current.json"), record);
    // The archive stays in the staging directory until the next download.
    EXPECT_TRUE(fs::exists(world.managed() / "tmp" / "Lumbrin-1.1.0.zip"));
    EXPECT_EQ(parse_json(world.invoke("get_status").out)["installedVersion"], "1.0.0");
}

TEST(Update, LauncherTooOldIsRefusedEvenWithNothingInstalled) {
    World world;
    sign_in_player_with_invite(world);
    devgate::ManifestInfo info;
    info.min_launcher_version = "0.3.2";
    world.gate().set_manifest_info(info);
    auto outcome = world.invoke("update");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "launcher update required before the game can update\n");
    EXPECT_TRUE(world.gate().requests_to("/download").empty());
    auto play = world.invoke("play");
    EXPECT_EQ(play.err, "no version installed\n");
}

TEST(Update, PlayChecksTheInstalledBuildAgainstTheManifestFirst) {
    World world;
    sign_in_player_with_invite(world);
    {
        auto installed = world.invoke("update");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    auto zip = world.scratch() / "Lumbrin-1.1.0.zip";
    ASSERT_TRUE(devgate::write_sample_build(zip).has_value());
    ASSERT_TRUE(world.gate().add_build("1.1.0", zip).has_value());

    devgate::ManifestInfo without_mac;
    without_mac.mac = false;
    world.gate().set_manifest_info(without_mac);
    EXPECT_EQ(world.invoke("play").err,
              "no macOS build is available for this release yet — check back soon\n");
    world.gate().set_manifest_info({});
    EXPECT_EQ(world.invoke("play").err, "game update required\n");

    {
        auto installed = world.invoke("update");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    fs::remove_all(world.managed() / "versions" / "1.1.0");
    EXPECT_EQ(world.invoke("play").err,
              "the installed build failed validation — press Update to repair it\n");
    EXPECT_TRUE(world.gate().requests_to("/auth/game-token").empty());

    world.set_gate_url("http://127.0.0.1:" + std::to_string(closed_port()));
    auto offline = world.invoke("play");
    EXPECT_EQ(offline.status, 1);
    EXPECT_TRUE(offline.err.starts_with("cannot verify current version: network error: "))
        << offline.err;
    EXPECT_FALSE(fs::exists(world.game_log()));
}

// Holds the first progress event until released, so the update is caught mid-download with
// OpLock held.
class HeldProgress final : public lib::EventSink {
  public:
    void emit(std::string_view, std::string) override {
        if (m_first.exchange(false)) {
            m_reached.set_value();
            m_release_future.wait();
        }
    }
    std::future<void> reached() { return m_reached.get_future(); }
    void release() { m_release.set_value(); }

  private:
    std::atomic<bool> m_first = true;
    std::promise<void> m_reached;
    std::promise<void> m_release;
    std::shared_future<void> m_release_future = m_release.get_future().share();
};

class NoBrowser final : public lib::Opener {
  public:
    std::expected<void, std::string> open_url(const std::string&) override {
        return std::unexpected(std::string("no browser here"));
    }
};

TEST(Update, PlayQueuesBehindARunningUpdateWhileGetStatusAnswers) {
    World world;
    sign_in_player_with_invite(world);
    world.apply_env_to_this_process();
    HeldProgress events;
    NoBrowser browser;
    lib::Router router(events, browser);

    std::mutex mutex;
    std::vector<std::string> order;
    std::map<std::string, lib::CallResult> results;
    auto slot = [&](std::string label) {
        return [&, label](lib::CallResult result) {
            std::lock_guard lock(mutex);
            order.push_back(label);
            results.emplace(label, std::move(result));
        };
    };
    auto reached = events.reached();
    router.call("update", "{}", slot("update"));
    ASSERT_EQ(reached.wait_for(30s), std::future_status::ready);

    router.call("play", "{}", slot("play"));
    std::promise<lib::CallResult> status;
    router.call("get_status", "{}",
                [&](lib::CallResult result) { status.set_value(std::move(result)); });
    auto status_future = status.get_future();
    ASSERT_EQ(status_future.wait_for(30s), std::future_status::ready);
    auto report = status_future.get();
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(parse_json(*report)["installedVersion"], nullptr);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty()) << "play or update answered while the download was held";
    }

    events.release();
    router.wait_idle();
    ASSERT_EQ(order, (std::vector<std::string>{"update", "play"}));
    ASSERT_TRUE(results.at("update").has_value()) << results.at("update").error();
    EXPECT_EQ(parse_json(*results.at("update"))["status"], "upToDate");
    EXPECT_EQ(results.at("play"), lib::CallResult(std::string("null")));
}

} // namespace
} // namespace lumbrin::e2e
