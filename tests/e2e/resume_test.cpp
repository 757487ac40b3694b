// A download paused (the window's Pause, Ctrl-C on the command line), the launcher quit, and
// the next launcher continuing it: the archive crosses the line once, the player is told what is
// already here, a newer build replaces the paused one, and get_download_info says all of it.
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"
#include "support/matchers.hpp"

namespace lumbrin::e2e {
namespace {

// Large enough for figures a player reads ("1.5 MB of 3.0 MB"), small enough to stay quick.
constexpr std::uint64_t filler = 3 * 1024 * 1024;

void sign_in_player(World& world) {
    world.gate().add_player({"300000000000000003", "Pause Tester", "0003", true, {}});
    save_session(world.gate().create_session("300000000000000003"));
}

devgate::Build add_build(World& world, const std::string& version, std::uint64_t extra = 0) {
    auto zip = world.scratch() / ("Lumbrin-" + version + ".zip");
    EXPECT_THAT(devgate::write_sample_build(zip, filler + extra), test::IsOk());
    auto build = world.gate().add_build(version, zip);
    EXPECT_THAT(build, test::IsOk());
    return build.value_or(devgate::Build{});
}

fs::path staged(World& world, const std::string& version) {
    return world.managed() / "tmp" / ("Lumbrin-" + version + ".zip");
}

// Waits until `bytes` of the archive are on disk (they are written before anything else
// happens to them).
bool on_disk(World& world, const std::string& version, std::uint64_t bytes) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::file_size(staged(world, version), error) == bytes && !error)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

nlohmann::json download_info(World& world) {
    auto info = world.invoke("get_download_info");
    EXPECT_EQ(info.status, 0) << info.err;
    return parse_json(info.out);
}

// How a download is paused before the launcher quits.
enum class Pause { CtrlC, CancelThroughTheBridge };

// Starts an update of `build`, which stops sending at its middle, and pauses it there; the
// launcher that ran it has ended.
void pause_midway(World& world, const devgate::Build& build, Pause pause) {
    const auto half = build.size / 2;
    world.gate().queue_file_faults({devgate::FileFault::stall(half)});
    if (pause == Pause::CtrlC) {
        auto update = world.start({"update"});
        ASSERT_TRUE(on_disk(world, build.version, half)) << update->err();
        update->interrupt();
        EXPECT_EQ(update->wait(), 1);
        EXPECT_TRUE(update->err().ends_with("update cancelled\n")) << update->err();
        return;
    }
    auto bridge = world.bridge();
    bridge->write_line(R"({"id":1,"cmd":"update","args":{}})");
    ASSERT_TRUE(on_disk(world, build.version, half)) << bridge->err();
    bridge->write_line(R"({"id":2,"cmd":"cancel","args":{}})");
    bridge->close_stdin();
    EXPECT_EQ(bridge->wait(), 0);
    std::istringstream lines(bridge->out());
    std::map<int, nlohmann::json> answers;
    for (std::string line; std::getline(lines, line);) {
        auto answer = parse_json(line);
        if (answer.contains("id"))
            answers[answer["id"].get<int>()] = answer;
    }
    EXPECT_EQ(answers[1], parse_json(R"({"id":1,"ok":false,"error":"update cancelled"})"));
    EXPECT_EQ(answers[2]["ok"], true);
}

TEST(Resume, APausedDownloadContinuesInTheNextLauncherAndCrossesTheLineOnce) {
    struct Case {
        const char* name;
        Pause pause;
        // The resume: by the command line's update (its line) or by invoke (its event).
        bool command_line;
    };
    const Case cases[] = {
        {"Ctrl-C, then invoke", Pause::CtrlC, false},
        {"cancel through the bridge, then the command line", Pause::CancelThroughTheBridge, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        sign_in_player(world);
        auto build = add_build(world, "1.2.0");
        const auto half = build.size / 2;
        pause_midway(world, build, c.pause);
        EXPECT_EQ(world.gate().file_bytes_sent(), half);
        EXPECT_FALSE(fs::exists(world.managed() / "current.json"));

        // The launcher opened again knows what is here and what the update would fetch.
        EXPECT_EQ(download_info(world),
                  (nlohmann::json{
                      {"update", {{"version", "1.2.0"}, {"bytes", build.size}}},
                      {"paused", {{"version", "1.2.0"}, {"bytes", half}, {"total", build.size}}}}));
        auto status = world.run({"status"});
        ASSERT_EQ(status.status, 0) << status.err;
        EXPECT_THAT(status.out, ::testing::HasSubstr("  status:          update available (run: "
                                                     "update)\n  paused download: 1.2.0, 1.5 MB "
                                                     "of 3.0 MB\n"));

        auto resumed = c.command_line ? world.run({"update"}) : world.invoke("update");
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        if (c.command_line) {
            EXPECT_THAT(resumed.err,
                        ::testing::HasSubstr("resuming: 1.5 MB of 3.0 MB already here\n"));
            EXPECT_THAT(resumed.out, ::testing::HasSubstr("The game is installed and up to date."));
        } else {
            EXPECT_EQ(events_named(resumed.err, "update-resuming"),
                      std::vector<std::string>{R"({"version":"1.2.0","bytes":)" +
                                               std::to_string(half) + R"(,"total":)" +
                                               std::to_string(build.size) + "}"});
            EXPECT_EQ(parse_json(resumed.out)["installedVersion"], "1.2.0");
        }
        EXPECT_EQ(resumed.err.find("a newer build"), std::string::npos) << resumed.err;
        auto files = world.gate().requests_to("/files/Lumbrin-1.2.0.zip");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1].header("Range"), "bytes=" + std::to_string(half) + "-");
        // Once across the line: the paused half and the rest, nothing twice.
        EXPECT_EQ(world.gate().file_bytes_sent(), build.size);
        EXPECT_EQ(download_info(world), parse_json(R"({"update":null,"paused":null})"));
        auto after = world.run({"status"});
        EXPECT_EQ(after.out.find("paused download"), std::string::npos) << after.out;
    }
}

// The bytes paused belong to 1.2.0, and the gate now grants 1.3.0: the player is told, the old
// bytes go, and 1.3.0 is fetched from its start and installed.
TEST(Resume, ANewerBuildReplacesThePausedOne) {
    for (bool command_line : {false, true}) {
        SCOPED_TRACE(command_line ? "command line" : "invoke");
        World world;
        sign_in_player(world);
        auto paused = add_build(world, "1.2.0");
        pause_midway(world, paused, Pause::CtrlC);
        auto newer = add_build(world, "1.3.0", 4096);
        EXPECT_EQ(
            download_info(world),
            (nlohmann::json{
                {"update", {{"version", "1.3.0"}, {"bytes", newer.size}}},
                {"paused",
                 {{"version", "1.2.0"}, {"bytes", paused.size / 2}, {"total", paused.size}}}}));
        world.gate().clear_requests();
        auto sent_before = world.gate().file_bytes_sent();

        auto outcome = command_line ? world.run({"update"}) : world.invoke("update");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        if (command_line) {
            EXPECT_THAT(outcome.err,
                        ::testing::HasSubstr("a newer build was released; starting 1.3.0\n"));
        } else {
            EXPECT_EQ(events_named(outcome.err, "update-superseded"),
                      std::vector<std::string>{R"({"paused":"1.2.0","version":"1.3.0"})"});
        }
        EXPECT_EQ(outcome.err.find("resuming"), std::string::npos) << outcome.err;
        EXPECT_EQ(parse_json(world.invoke("get_status").out)["installedVersion"], "1.3.0");
        auto files = world.gate().requests_to("/files/Lumbrin-1.3.0.zip");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].header("Range"), std::nullopt);
        EXPECT_EQ(world.gate().file_bytes_sent() - sent_before, newer.size);
        EXPECT_FALSE(fs::exists(staged(world, "1.2.0")));
        EXPECT_EQ(download_info(world), parse_json(R"({"update":null,"paused":null})"));
    }
}

// What get_download_info answers with nothing paused: the update the status report offers,
// with its size, or null; never a failure for a gate that cannot be reached.
TEST(DownloadInfo, TheUpdateOnOfferOrNull) {
    struct Case {
        const char* name;
        std::function<void(World&)> arrange;
        bool offered;
    };
    const Case cases[] = {
        {"nothing installed", [](World&) {}, true},
        {"the build installed", [](World& world) { ASSERT_EQ(world.invoke("update").status, 0); },
         false},
        {"a newer build released",
         [](World& world) {
             ASSERT_EQ(world.invoke("update").status, 0);
             add_build(world, "1.1.0");
         },
         true},
        {"the gate unreachable",
         [](World& world) {
             world.set_gate_url("http://127.0.0.1:" + std::to_string(closed_port()));
         },
         false},
        {"a launcher too old",
         [](World& world) {
             devgate::ManifestInfo info;
             info.min_launcher_version = "9.0.0";
             world.gate().set_manifest_info(info);
         },
         false},
        {"no build for this platform",
         [](World& world) {
             devgate::ManifestInfo info;
             info.mac = false;
             world.gate().set_manifest_info(info);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        sign_in_player(world);
        c.arrange(world);
        auto latest = world.gate().current_build();
        auto info = download_info(world);
        EXPECT_EQ(info["paused"], nullptr);
        if (c.offered) {
            EXPECT_EQ(info["update"],
                      (nlohmann::json{{"version", latest.version}, {"bytes", latest.size}}));
        } else {
            EXPECT_EQ(info["update"], nullptr);
        }
        auto status = world.run({"status"});
        EXPECT_EQ(status.out.find("paused download"), std::string::npos) << status.out;
    }
}

// A paused download is read from the disk alone: offline it is still there, and reading it
// changes nothing.
TEST(DownloadInfo, APausedDownloadIsKnownOfflineAndLeftAsItIs) {
    World world;
    sign_in_player(world);
    auto build = add_build(world, "1.2.0");
    pause_midway(world, build, Pause::CtrlC);
    auto bytes = read_file(staged(world, "1.2.0"));
    world.set_gate_url("http://127.0.0.1:" + std::to_string(closed_port()));
    EXPECT_EQ(
        download_info(world),
        (nlohmann::json{
            {"update", nullptr},
            {"paused", {{"version", "1.2.0"}, {"bytes", build.size / 2}, {"total", build.size}}}}));
    auto status = world.run({"status"});
    EXPECT_THAT(status.out, ::testing::HasSubstr("  paused download: 1.2.0, 1.5 MB of 3.0 MB\n"));
    EXPECT_EQ(read_file(staged(world, "1.2.0")), bytes);
    EXPECT_TRUE(fs::exists(staged(world, "1.2.0").string() + ".resume"));
}

} // namespace
} // namespace lumbrin::e2e
