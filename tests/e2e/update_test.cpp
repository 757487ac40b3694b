// The update command against the local gate: what it downloads, when it downloads nothing,
// what it refuses, and how it lines up with play and get_status.
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"
#include "lib/commands.hpp"
#include "lib/router.hpp"
#include "support/matchers.hpp"
#include "support/run.hpp"

namespace lumbrin::e2e {
namespace {

// A player who holds an invite, signed in.
std::string sign_in_player_with_invite(World& world) {
    world.gate().add_player({"200000000000000002", "Queue Tester", "0002", true, {}});
    auto token = world.gate().create_session("200000000000000002");
    // The session is written straight to where the launcher keeps it, so no browser round trip is
    // needed. Callers get the token back to search the output for it.
    save_session(token);
    return token;
}

// Counts requests for archive paths, not finished transfers: a refused, cut or ranged request
// counts too. The count starts again after `clear_requests`.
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
    // The installed build's archive is kept for later updates and repairs.
    EXPECT_TRUE(fs::is_empty(world.managed() / "tmp"));
    EXPECT_EQ(fs::file_size(world.managed() / "archives" / "Lumbrin-1.0.0.zip"),
              world.gate().current_build().size);

    // Current and intact: the manifest and the player are asked for, nothing else.
    world.gate().clear_requests();
    auto again = world.invoke("update");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(parse_json(again.out)["status"], "upToDate");
    EXPECT_EQ(again.err.find("event "), std::string::npos) << again.err;
    std::vector<std::string> paths;
    for (const auto& request : world.gate().requests())
        paths.push_back(request.path);
    // The exact list also fixes the order, manifest before player, and shows that neither a grant
    // nor an archive was asked for.
    EXPECT_EQ(paths, (std::vector<std::string>{"/manifest", "/me"}));

    // The recorded build directory is gone: the report offers the update, which repairs it.
    fs::remove_all(world.managed() / "versions" / "1.0.0");
    EXPECT_EQ(parse_json(world.invoke("get_status").out)["status"], "updateAvailable");
    auto repaired = world.invoke("update");
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(parse_json(repaired.out)["status"], "upToDate");
    // The requests were cleared after the first install, so this one belongs to the repair alone.
    EXPECT_EQ(archive_downloads(world), 1u);
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions" / "1.0.0" / "Lumbrin.app"));
    for (const auto* outcome : {&first, &again, &repaired})
        EXPECT_EQ((outcome->out + outcome->err).find(token), std::string::npos);
}

// Without a session the saved invite key is what entitles the player to a download. It travels in
// the body of the grant request, and no Authorization header is sent.
TEST(Update, SignedOutWithOnlyALegacyKeyTheGrantCarriesTheKey) {
    World world;
    auto refused = world.invoke("update");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "sign in with Discord before downloading the game\n");
    // The refusal is decided locally, before even the manifest is asked for.
    EXPECT_TRUE(world.gate().requests().empty());

    world.gate().add_invite_key("LEGACY-KEY-1");
    // Blanks and a Windows line ending surround the key on purpose; the body checked below carries
    // it without them.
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

// The version in a grant names files and directories on disk, for example Lumbrin-1.0.0.zip and
// versions/1.0.0. A tag outside the accepted form therefore ends the update before the archive is
// requested and before a record is written.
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

// Installs 1.0.0 through the launcher, then makes 1.1.0 the gate's current build.
devgate::Build installed_then_newer(World& world) {
    // The player must be signed in before this is called. Failures are reported with EXPECT
    // because gtest's ASSERT macros can't be used in a function that returns a value.
    auto installed = world.invoke("update");
    EXPECT_EQ(installed.status, 0) << installed.err;
    auto zip = world.scratch() / "Lumbrin-1.1.0.zip";
    EXPECT_THAT(devgate::write_sample_build(zip), test::IsOk());
    auto build = world.gate().add_build("1.1.0", zip);
    EXPECT_THAT(build, test::IsOk());
    // After a failed `add_build` the test is already marked as failed; the empty build just lets
    // it run on without reading a missing value.
    return build.value_or(devgate::Build{});
}

// The archive arrives complete but doesn't match the granted digest. The update must fail after
// one request, with the old record unchanged byte for byte, so that 1.0.0 still counts as
// installed.
TEST(Update, DigestMismatchLeavesTheInstalledBuildInForce) {
    World world;
    sign_in_player_with_invite(world);
    installed_then_newer(world);
    auto record = read_file(world.managed() / "current.json");
    std::string wrong(64, '0');
    world.gate().set_grant_sha256(wrong);
    auto outcome = world.invoke("update");
    EXPECT_EQ(outcome.status, 1);
    // The search starts at size - 2 to step over the final newline, and so finds the one before
    // the last line. Without an earlier newline, npos + 1 wraps to 0 and the whole text is taken.
    auto last_line = outcome.err.substr(outcome.err.rfind('\n', outcome.err.size() - 2) + 1);
    EXPECT_TRUE(last_line.starts_with("sha256 mismatch: expected " + wrong + ", got "))
        << outcome.err;
    // Other bytes will not heal by fetching them again.
    EXPECT_EQ(world.gate().requests_to("/files/Lumbrin-1.1.0.zip").size(), 1u);
    EXPECT_EQ(outcome.err.find("update-retrying"), std::string::npos);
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
    // With the same manifest in place, `play` reports the missing build and not the launcher
    // requirement: it looks for an installed version first.
    auto play = world.invoke("play");
    EXPECT_EQ(play.err, "no version installed\n");
}

// Walks `play` through its refusals with one world, changing one condition at a time: no build for
// the platform, a newer build, a missing directory, a gate out of reach. The order matters, since
// each step starts from the state the last one left.
TEST(Update, PlayChecksTheInstalledBuildAgainstTheManifestFirst) {
    World world;
    sign_in_player_with_invite(world);
    {
        auto installed = world.invoke("update");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    auto zip = world.scratch() / "Lumbrin-1.1.0.zip";
    ASSERT_THAT(devgate::write_sample_build(zip), test::IsOk());
    ASSERT_THAT(world.gate().add_build("1.1.0", zip), test::IsOk());

    devgate::ManifestInfo without_mac;
    without_mac.mac = false;
    world.gate().set_manifest_info(without_mac);
    EXPECT_EQ(world.invoke("play").err,
              "no macOS build is available for this release yet — check back soon\n");
    // The default manifest offers the macOS build again, so the refusal now comes from 1.0.0 being
    // older than 1.1.0.
    world.gate().set_manifest_info({});
    EXPECT_EQ(world.invoke("play").err, "game update required\n");

    {
        auto installed = world.invoke("update");
        ASSERT_EQ(installed.status, 0) << installed.err;
    }
    fs::remove_all(world.managed() / "versions" / "1.1.0");
    EXPECT_EQ(world.invoke("play").err,
              "the installed build failed validation — press Update to repair it\n");
    // None of the refusals so far got as far as asking for a game token.
    EXPECT_TRUE(world.gate().requests_to("/auth/game-token").empty());

    world.set_gate_url("http://127.0.0.1:" + std::to_string(closed_port()));
    auto offline = world.invoke("play");
    EXPECT_EQ(offline.status, 1);
    EXPECT_TRUE(offline.err.starts_with("cannot verify current version: network error: "))
        << offline.err;
    // No game log exists, so the game wasn't started in any of the steps.
    EXPECT_FALSE(fs::exists(world.game_log()));
}

// Holds the first progress event until released, so the update is caught mid-download with
// OpLock held.
class HeldProgress final : public lib::EventSink {
  public:
    // Blocks the thread that emits, which is what keeps the update in the middle of its work. The
    // event's name isn't looked at: the first event of whatever kind is held, and later ones pass
    // because the exchange has already cleared the flag.
    void emit(std::string_view, std::string) override {
        if (m_first.exchange(false)) {
            m_reached.set_value();
            m_release_future.wait();
        }
    }
    // To be called once per object: a second `get_future` on the same promise throws. The same
    // goes for `release`, whose promise can be set a single time.
    std::future<void> reached() { return m_reached.get_future(); }
    void release() { m_release.set_value(); }

  private:
    std::atomic<bool> m_first = true;
    std::promise<void> m_reached;
    std::promise<void> m_release;
    // Initialised from `m_release`, so it must stay declared after it: members are initialised in
    // the order of their declaration.
    std::shared_future<void> m_release_future = m_release.get_future().share();
};

// The router takes an opener, and this one fails each request with a message of its own, so no
// real browser can open during the test.
class NoBrowser final : public lib::Opener {
  public:
    std::expected<void, std::string> open_url(const std::string&) override {
        return std::unexpected(std::string("no browser here"));
    }
};

// The update is stopped inside its first event, then `play` and `get_status` are called. Status
// must answer during the hold while `play` waits its turn; once released, the two finish in the
// order in which they were called.
TEST(Update, PlayQueuesBehindARunningUpdateWhileGetStatusAnswers) {
    World world;
    sign_in_player_with_invite(world);
    // The router runs in this process, not in a child started by `world`, so the world's
    // environment has to be applied here before the commands read it.
    world.apply_env_to_this_process();
    HeldProgress events;
    NoBrowser browser;
    lib::Router router(events, browser);

    std::mutex mutex;
    std::vector<std::string> order;
    std::map<std::string, lib::CallResult> results;
    // Builds a callback that files its result under `label`. The label is copied because the
    // callback runs after `slot` has returned; the lock is needed because results can arrive on
    // other threads while the test reads `order`.
    auto slot = [&](std::string label) {
        return [&, label](lib::CallResult result) {
            std::lock_guard lock(mutex);
            order.push_back(label);
            results.emplace(label, std::move(result));
        };
    };
    // Taken before the update starts, so the wait below has its future ready however early the
    // first event comes.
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
    ASSERT_THAT(report, test::IsOk());
    // Null because the first install is still held: nothing is recorded as installed until it
    // finishes.
    EXPECT_EQ(parse_json(*report)["installedVersion"], nullptr);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty()) << "play or update answered while the download was held";
    }

    // After `wait_idle` both callbacks have run, so `order` and `results` can be read without the
    // lock.
    events.release();
    router.wait_idle();
    ASSERT_EQ(order, (std::vector<std::string>{"update", "play"}));
    ASSERT_THAT(results.at("update"), test::IsOk());
    EXPECT_EQ(parse_json(*results.at("update"))["status"], "upToDate");
    // `play` has no value to return, so its success is the JSON text null. It succeeds only
    // because the update it waited for has installed a build.
    EXPECT_EQ(results.at("play"), lib::CallResult(std::string("null")));
}

// For "a\nb\n", `end` is 3, the newline before it is at 1, and substr(2, 1) gives "b". With no
// earlier newline `start` is npos, start + 1 wraps to 0, and the whole line is returned; empty
// text gives an empty string.
std::string last_line(const std::string& text) {
    auto end = text.size() - (text.ends_with('\n') ? 1 : 0);
    auto start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// Faults on the archive during one update: which are tried again, how often, with what
// announced, and whether the update ends installed.
TEST(UpdateFaults, TransientFaultsAreTriedAgainFinalOnesAreNot) {
    using Fault = devgate::FileFault;
    struct Case {
        std::string name;
        // Taken one per archive request, in order; once the queue is empty, the gate serves the
        // file normally.
        std::vector<Fault> faults;
        std::vector<std::string> announced; // "update-retrying" events, in order
        std::string error;                  // empty: installed
    };
    // The step doubles with each failed try: 1, 2, 4, 8 seconds, and the fifth failure is final.
    // The wait is the larger of step and Retry-After: after the first 503 that is max(1, 3) = 3,
    // after the 429 max(2, 0) = 2. The step moves on even where the longer wait was used.
    const Case cases[] = {
        {"cut twice, resumed",
         {Fault::cut(300), Fault::cut(700)},
         {R"({"seconds":1,"reason":"connection closed"})",
          R"({"seconds":2,"reason":"connection closed"})"},
         ""},
        // A Retry-After longer than the schedule's step is waited for; one of 0, or a date in
        // the past, still waits the step.
        {"busy server with Retry-After",
         {Fault::refuse(503, "3"), Fault::refuse(429, "0")},
         {R"({"seconds":3,"reason":"server error 503"})",
          R"({"seconds":2,"reason":"too many requests"})"},
         ""},
        {"gives up after five tries",
         {Fault::refuse(503, "0"), Fault::refuse(503, "Wed, 21 Oct 2015 07:28:00 GMT"),
          Fault::refuse(503, "0"), Fault::refuse(503, "0"), Fault::refuse(503, "0")},
         {R"({"seconds":1,"reason":"server error 503"})",
          R"({"seconds":2,"reason":"server error 503"})",
          R"({"seconds":4,"reason":"server error 503"})",
          R"({"seconds":8,"reason":"server error 503"})"},
         "download failed: The requested URL returned error: 503"},
        {"403 is final",
         {Fault::refuse(403)},
         {},
         "download failed: The requested URL returned error: 403"},
        {"404 is final",
         {Fault::refuse(404)},
         {},
         "download failed: The requested URL returned error: 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world for each case, so that request counts, sent bytes and the staging
        // directory start from nothing.
        World world;
        sign_in_player_with_invite(world);
        world.gate().queue_file_faults(c.faults);
        auto outcome = world.invoke("update");
        // Compares the whole list, so a missing, extra or reordered announcement fails as well as
        // a wrong wait.
        EXPECT_EQ(events_named(outcome.err, "update-retrying"), c.announced);
        // Every try asks for a fresh grant and the archive once.
        EXPECT_EQ(world.gate().requests_to("/download").size(), c.announced.size() + 1);
        // One try more than there were announcements: two cuts make 2 + 1 = 3 requests, giving up
        // makes 4 + 1 = 5, and a final 403 makes 0 + 1 = 1.
        EXPECT_EQ(archive_downloads(world), c.announced.size() + 1);
        if (c.error.empty()) {
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(parse_json(outcome.out)["installedVersion"], "1.0.0");
            // Resumed, never fetched twice; the staging directory is empty afterwards.
            EXPECT_EQ(world.gate().file_bytes_sent(), world.gate().current_build().size);
            EXPECT_TRUE(fs::is_empty(world.managed() / "tmp"));
        } else {
            EXPECT_EQ(outcome.status, 1);
            // Progress and retry events share standard error with the answer, so only its last
            // line is compared.
            EXPECT_EQ(last_line(outcome.err), c.error);
            EXPECT_FALSE(fs::exists(world.managed() / "current.json"));
        }
        // The bar only grows, across tries too.
        std::uint64_t previous = 0;
        for (const auto& event : events_named(outcome.err, "update-progress")) {
            auto downloaded = parse_json(event)["downloaded"].get<std::uint64_t>();
            // Strictly greater, starting from 0: an event that repeats a value fails, and so does
            // a first event that reports no bytes.
            EXPECT_GT(downloaded, previous);
            previous = downloaded;
        }
    }
}

// The grant request is tried again on the archive's schedule when the gate is busy, and not
// when it refuses.
TEST(UpdateFaults, ABusyGateIsAskedForTheGrantAgain) {
    struct Case {
        int status;
        // How many grant requests get the busy reply before the gate recovers. For the refusal it
        // is 1, since no second request should come.
        std::size_t busy_replies;
        std::vector<std::string> announced;
        std::string error; // empty: installed
    };
    const Case cases[] = {
        {503,
         2,
         {R"({"seconds":1,"reason":"server error 503"})",
          R"({"seconds":2,"reason":"server error 503"})"},
         ""},
        {429, 1, {R"({"seconds":1,"reason":"too many requests"})"}, ""},
        {403, 1, {}, "the gate refused the download — redeem an invite code first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        World world;
        sign_in_player_with_invite(world);
        devgate::Reply busy;
        busy.status = c.status;
        busy.body = R"({"error":"busy"})";
        // This reply stays in place for all requests to the path until it is cleared, unlike the
        // queued archive faults, which are used up one by one.
        world.gate().set_reply("/download", busy);
        std::atomic<bool> done{false};
        // Recovers the gate while the update is running, because `invoke` below blocks until it
        // ends. In the first case the second request comes after about 1 second, the reply is
        // cleared 0.3 seconds later, and the third try, 2 seconds after the second, is served.
        std::thread healer([&] {
            while (!done && world.gate().requests_to("/download").size() < c.busy_replies)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Well inside the second's wait before the next try, and after the last busy reply.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            world.gate().clear_reply("/download");
        });
        auto outcome = world.invoke("update");
        // Lets the thread leave its loop when the update ended with fewer requests than expected;
        // otherwise `join` would wait forever and hide the failure.
        done = true;
        healer.join();
        EXPECT_EQ(events_named(outcome.err, "update-retrying"), c.announced);
        if (c.error.empty()) {
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(parse_json(outcome.out)["installedVersion"], "1.0.0");
            EXPECT_EQ(world.gate().requests_to("/download").size(), c.busy_replies + 1);
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(last_line(outcome.err), c.error);
            // Counts the one refused request: a 403 isn't tried again even though the gate
            // recovers shortly after.
            EXPECT_EQ(world.gate().requests_to("/download").size(), 1u);
        }
    }
}

TEST(UpdateFaults, ARestartFromZeroNeverMovesTheBarBack) {
    World world;
    sign_in_player_with_invite(world);
    auto size = world.gate().current_build().size;
    // Cut after most of the file, then a server that ignores Range sends it all again.
    world.gate().queue_file_faults({devgate::FileFault::cut(size - 100)});
    devgate::FileServing no_ranges;
    no_ranges.ranges = false;
    world.gate().set_file_serving(no_ranges);
    auto outcome = world.invoke("update");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The first try sends size - 100 bytes and the second starts over with all of them. For an
    // archive of 1000 bytes that makes 900 + 1000 = 1900.
    EXPECT_EQ(world.gate().file_bytes_sent(), size - 100 + size);
    std::vector<std::uint64_t> shown;
    for (const auto& event : events_named(outcome.err, "update-progress"))
        shown.push_back(parse_json(event)["downloaded"].get<std::uint64_t>());
    ASSERT_FALSE(shown.empty());
    // Equal neighbours are allowed here. What must not happen is a drop when the second transfer
    // starts from 0 below the 900 of 1000 already shown.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), size);
}

TEST(UpdateFaults, AKilledLauncherResumesWhereItStopped) {
    World world;
    sign_in_player_with_invite(world);
    auto size = world.gate().current_build().size;
    // The gate sends the first half and then keeps the connection open and silent, so the launcher
    // can be killed at a known offset.
    world.gate().queue_file_faults({devgate::FileFault::stall(size / 2)});
    {
        auto launcher = world.start({"invoke", "update"});
        auto deadline = std::chrono::steady_clock::now() + 30s;
        // Polls the gate's own byte count. The deadline keeps a launcher that never gets there
        // from hanging the test; the check after the loop then fails.
        while (world.gate().file_bytes_sent() < size / 2 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_EQ(world.gate().file_bytes_sent(), size / 2);
        // The bytes reach the disk before the progress line is written.
        ASSERT_TRUE(launcher->wait_for_stderr("event update-progress"));
        launcher->kill_now();
        // -1 instead of an exit status: the process was killed and didn't exit by itself.
        EXPECT_EQ(launcher->wait(), -1);
    }
    EXPECT_FALSE(fs::exists(world.managed() / "current.json"));
    auto outcome = world.invoke("update");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto files =
        world.gate().requests_to("/files/" + world.gate().current_build().zip.filename().string());
    ASSERT_EQ(files.size(), 2u);
    // The first half fills offsets 0 to size / 2 - 1, so the missing part starts at exactly size /
    // 2. The range has no end, which asks for the rest of the file.
    EXPECT_EQ(files[1].header("Range"), "bytes=" + std::to_string(size / 2) + "-");
    // Both halves add up to one archive across the two launchers, so no byte was sent twice.
    EXPECT_EQ(world.gate().file_bytes_sent(), size);
    EXPECT_EQ(parse_json(outcome.out)["installedVersion"], "1.0.0");
}

// A sink that tells when the first progress event came.
class FirstProgress final : public lib::EventSink {
  public:
    // Unlike `HeldProgress` this doesn't hold the update up. The name is compared first, so other
    // events leave `m_seen` alone, and the exchange makes sure the promise is set a single time,
    // as a second `set_value` would throw.
    void emit(std::string_view event, std::string) override {
        if (event == "update-progress" && !m_seen.exchange(true))
            m_reached.set_value();
    }
    std::future<void> reached() { return m_reached.get_future(); }

  private:
    std::atomic<bool> m_seen = false;
    std::promise<void> m_reached;
};

TEST(UpdateFaults, CancelDuringTheDownloadStopsWithinASecondAndTheNextUpdateResumes) {
    World world;
    sign_in_player_with_invite(world);
    auto build = installed_then_newer(world);
    auto record = read_file(world.managed() / "current.json");
    world.gate().queue_file_faults({devgate::FileFault::stall(build.size / 2)});
    // `lib::update` is called in this process, so it needs the world's environment here.
    world.apply_env_to_this_process();

    FirstProgress events;
    sys::StopSource stop;
    auto reached = events.reached();
    // Runs on its own thread because the call returns only when the update ends, while the stop
    // has to be requested in the middle of it.
    auto running =
        std::async(std::launch::async, [&] { return lib::update(events, stop.token()); });
    ASSERT_EQ(reached.wait_for(30s), std::future_status::ready);
    auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    // The 10 seconds only keep a stuck update from blocking the test at `get`; the limit that
    // counts is the one second checked next.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), lib::CommandError::Kind::Cancelled);
    EXPECT_EQ(result.error().text(), "update cancelled");
    EXPECT_EQ(read_file(world.managed() / "current.json"), record);
    EXPECT_TRUE(fs::is_directory(world.managed() / "versions" / "1.0.0"));
    // The partial archive stays in the staging directory at the exact size the gate sent. The next
    // update depends on it to resume.
    EXPECT_EQ(fs::file_size(world.managed() / "tmp" / "Lumbrin-1.1.0.zip"), build.size / 2);

    // A new sink, since the promise in the first one has been used. The empty stop token passed
    // below means that this run can't be cancelled.
    FirstProgress again;
    auto resumed = lib::update(again, {});
    ASSERT_THAT(resumed, test::IsOk());
    EXPECT_EQ(resumed->to_json()["installedVersion"], "1.1.0");
    auto files = world.gate().requests_to("/files/Lumbrin-1.1.0.zip");
    ASSERT_EQ(files.size(), 2u);
    // Two requests for 1.1.0 in all: the cancelled one and this one, which goes on from the half
    // already on disk.
    EXPECT_EQ(files[1].header("Range"), "bytes=" + std::to_string(build.size / 2) + "-");
}

// Ctrl-C in the command line's update is the window's Cancel: the same answer, the same state
// afterwards. With nothing running, cancel_update through invoke answers null.
TEST(UpdateFaults, CtrlCStopsTheCommandLinesUpdate) {
    World world;
    sign_in_player_with_invite(world);
    auto size = world.gate().current_build().size;
    // Half the file is enough for the line at a quarter to appear, and the silence after it shows
    // that the stop doesn't depend on more data arriving.
    world.gate().queue_file_faults({devgate::FileFault::stall(size / 2)});
    auto update = world.start({"update"});
    // Standard error is not a terminal: the plain progress lines, the first at a quarter.
    ASSERT_TRUE(update->wait_for_stderr("downloaded ")) << update->err();
    auto interrupted = std::chrono::steady_clock::now();
    update->interrupt();
    ASSERT_TRUE(update->wait_for_stderr("update cancelled\n", 10s)) << update->err();
    // A download looks at the stop every tenth of a second even while the connection is silent;
    // the margin is for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 2s);
    EXPECT_EQ(update->wait(), 1);
    EXPECT_TRUE(update->err().ends_with("update cancelled\n")) << update->err();
    EXPECT_EQ(update->out(), "");
    EXPECT_FALSE(fs::exists(world.managed() / "current.json"));
    EXPECT_FALSE(fs::exists(world.managed() / "versions" / "1.0.0"));
    auto partial = world.managed() / "tmp" / "Lumbrin-1.0.0.zip";
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_GT(fs::file_size(partial), 0u);
    // A range, not an exact size: the interrupt follows the first progress line, and the rest of
    // the half may or may not have been written by then.
    EXPECT_LE(fs::file_size(partial), size / 2);

    world.gate().clear_requests();
    // A separate launcher with no update of its own: cancelling is then a success with nothing to
    // do, and the gate isn't contacted.
    auto idle = world.invoke("cancel_update");
    EXPECT_EQ(idle.status, 0) << idle.err;
    EXPECT_EQ(idle.out, "null\n");
    EXPECT_TRUE(world.gate().requests().empty());
}

// A build large enough to patch: the sample's bundle and a few data files of which `changed`
// hold the revision's bytes; zipped by Info-ZIP.
devgate::Build add_large_build(World& world, const std::string& version, int revision,
                               const std::vector<int>& changed) {
    auto root = world.scratch() / ("tree-" + version);
    auto sample = world.scratch() / ("sample-" + version + ".zip");
    EXPECT_THAT(devgate::write_sample_build(sample), test::IsOk());
    // Must exist before zip runs, as it is also that command's working directory.
    fs::create_directories(root);
    EXPECT_EQ(test::run({"unzip", "-q", sample.string(), "-d", root.string()}).status, 0);
    // Eight packs of 400 KiB make about 3.1 MiB, so one changed pack is roughly an eighth of the
    // archive.
    for (int i = 0; i < 8; ++i) {
        std::string data(400 * 1024, '\0');
        // The seed decides the pack's bytes. Unchanged packs get i + 1 in every version and so
        // stay identical between builds; pack 5 changed at revision 2 gets 5 + 1 + 2 * 97 = 200
        // instead of 6. With `changed` empty the revision has no effect.
        std::uint32_t x = static_cast<std::uint32_t>(
            i + 1 +
            (std::find(changed.begin(), changed.end(), i) != changed.end() ? revision * 97 : 0));
        for (char& c : data) {
            // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes on
            // each run. The top byte is used because the low bits of such a generator repeat
            // quickly; the noise hardly compresses, which keeps the archive near the size of its
            // data.
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        test::write_file(
            root / "Lumbrin.app" / "Contents" / "Resources" / ("pack" + std::to_string(i)), data);
    }
    auto zip = world.scratch() / ("Lumbrin-" + version + ".zip");
    test::RunOptions options;
    // Zipping from inside the tree makes the entry names start with Lumbrin.app/ and not with the
    // scratch path.
    options.working_dir = root;
    EXPECT_EQ(test::run({"zip", "-q", "-r", zip.string(), "Lumbrin.app"}, options).status, 0);
    auto build = world.gate().add_build(version, zip);
    EXPECT_THAT(build, test::IsOk());
    return build.value_or(devgate::Build{});
}

// Build 1.1.0 installed (its archive kept) and 1.2.0 published, with one pack of eight changed.
devgate::Build patchable_update(World& world) {
    // The player must be signed in already. The order matters: 1.1.0 has to be installed while it
    // is the current build, so that its archive is kept, before 1.2.0 takes its place.
    add_large_build(world, "1.1.0", 1, {});
    EXPECT_EQ(world.invoke("update").status, 0);
    return add_large_build(world, "1.2.0", 2, {5});
}

// With the installed build's archive kept, a newer build is rebuilt from it: only the changed
// pack and the directory are fetched, by ranges, and the build installs as a full download's.
TEST(UpdatePatch, ANewerBuildIsPatchedFromTheKeptArchive) {
    World world;
    sign_in_player_with_invite(world);
    auto next = patchable_update(world);
    world.gate().clear_requests();
    // The byte count still includes the first install, so the later check works with the
    // difference. A third of the archive leaves room above the changed eighth for the directory
    // and the ranges' overhead, yet is far below a whole download.
    auto sent_before = world.gate().file_bytes_sent();
    auto outcome = world.invoke("update");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(parse_json(outcome.out)["installedVersion"], "1.2.0");
    EXPECT_NE(outcome.err.find("event update-patch"), std::string::npos) << outcome.err;
    auto requests = world.gate().requests_to("/files/Lumbrin-1.2.0.zip");
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests)
        EXPECT_TRUE(request.header("Range")) << "a whole download";
    // One pack of eight changed: far less than the archive.
    EXPECT_LT(world.gate().file_bytes_sent() - sent_before, next.size / 3);
    // pack5 is the one pack that differs, so it had to come from the fetched ranges and not from
    // the kept archive.
    EXPECT_TRUE(fs::exists(world.managed() / "versions" / "1.2.0" / "Lumbrin.app" / "Contents" /
                           "Resources" / "pack5"));
}

// A patch that cannot be made (the file replaced on the server after its end was fetched)
// falls back to the whole download.
TEST(UpdatePatch, APatchThatFailsFallsBackToTheWholeDownload) {
    World world;
    sign_in_player_with_invite(world);
    patchable_update(world);
    devgate::FileServing serving;
    // The first request still sees the original file and later ones its replacement, so the patch
    // starts normally and fails partway.
    serving.replace_after = 1;
    world.gate().set_file_serving(serving);
    auto outcome = world.invoke("update");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(parse_json(outcome.out)["installedVersion"], "1.2.0");
    // The failure is reported on standard error but doesn't change the outcome: the exit status is
    // 0 and 1.2.0 is installed.
    EXPECT_NE(outcome.err.find("patch failed (downloading the whole archive): "), std::string::npos)
        << outcome.err;
}

// A server that does not do ranges answers the patch's first request with the whole archive:
// the update takes that body as its download and asks for nothing again.
TEST(UpdatePatch, AServerWithoutRangesSendsTheArchiveOnce) {
    World world;
    sign_in_player_with_invite(world);
    auto next = patchable_update(world);
    devgate::FileServing serving;
    serving.ranges = false;
    world.gate().set_file_serving(serving);
    world.gate().clear_requests();
    auto sent_before = world.gate().file_bytes_sent();
    auto outcome = world.invoke("update");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(parse_json(outcome.out)["installedVersion"], "1.2.0");
    auto crossed = world.gate().file_bytes_sent() - sent_before;
    // Two percent above the archive's size is allowed; fetching it a second time would bring the
    // figure to about 2.0 times.
    EXPECT_LE(static_cast<double>(crossed), 1.02 * static_cast<double>(next.size));
    EXPECT_EQ(world.gate().requests_to("/files/Lumbrin-1.2.0.zip").size(), 1u);
    // A whole body in answer to a range request isn't treated as a failed patch, so the fallback
    // message must not appear.
    EXPECT_EQ(outcome.err.find("patch failed"), std::string::npos) << outcome.err;
    EXPECT_TRUE(fs::exists(world.managed() / "versions" / "1.2.0" / "Lumbrin.app" / "Contents" /
                           "Resources" / "pack5"));
}

} // namespace
} // namespace lumbrin::e2e
