// A launcher update that does not start is undone: the real self-update of a real program (the
// probe, built as broken releases too) from the local gate, through the restart and the watcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "updater/probe_fixture.hpp"
#include "updater/rollback.hpp"

namespace lumbrin::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using rollback::Record;
using ::testing::Contains;
using ::testing::Not;
using ::testing::Values;
using ::testing::WithParamInterface;

const std::string restored_0_3_2 =
    "The launcher update to 0.3.2 did not start; the previous version was restored.\n";

class RollbackTest : public ProbeTest {
  protected:
    void SetUp() override {
        ProbeTest::SetUp();
        gate = test::start_gate();
    }

    // Publishes `probe` as the release `version` on the gate, with the release tool.
    void publish(const std::string& version, const std::string& probe) {
        const fs::path out = dir / ("out-" + version);
        publish_probe(version, probe, gate->url() + "/releases", out);
        if (HasFatalFailure())
            return;
        const std::string name = "lumbrin-launcher-" + version + "-linux-x86_64";
        gate->set_reply("/launcher/updater.json",
                        test::reply(200, read_file(out / "updater.json")));
        gate->set_reply("/releases/" + name,
                        test::reply(200, read_file(out / name), "application/octet-stream"));
    }

    RunResult start(std::vector<std::string> arguments,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
        arguments.insert(arguments.begin(), launcher.string());
        std::vector<std::pair<std::string, std::string>> environment{
            {"LUMBRIN_UPDATER_ENDPOINT", gate->url() + "/launcher/updater.json"},
            {"LUMBRIN_UPDATER_PUBKEY", key.configured()},
            {"LUMBRIN_PROBE_ROLLBACK", folder.string()},
            {"LUMBRIN_PROBE_LIMIT_MS", "3000"},
        };
        environment.insert(environment.end(), extra.begin(), extra.end());
        return run(arguments, {.environment = environment});
    }
    RunResult update(std::vector<std::pair<std::string, std::string>> extra = {}) {
        return start({"--update"}, std::move(extra));
    }
    std::string version() { return start({"--version"}).output; }

    std::unique_ptr<devgate::DevGate> gate;
    fs::path folder = dir / "managed/launcher-rollback";
};

struct Broken {
    std::string probe;
    std::string how;
};

class BrokenReleaseTest : public RollbackTest, public WithParamInterface<Broken> {};

TEST_P(BrokenReleaseTest, IsUndoneAndNotOfferedAgainUntilANewerOne) {
    publish("0.3.2", GetParam().probe);
    auto updated = update();
    // The restart starts the kept launcher, which watches the new one fail and goes on itself.
    EXPECT_EQ(updated.output, restored_0_3_2 + "lumbrin-launcher 0.3.1\n");
    EXPECT_EQ(updated.status, 0);
    EXPECT_EQ(version(), "lumbrin-launcher 0.3.1\n");
    EXPECT_EQ(list_names(dir / "install"), std::vector<std::string>{"lumbrin-launcher"});
    EXPECT_EQ(read_file(launcher), read_file(probe_dir / "self_update_probe"));

    auto record = rollback::read_record(folder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, Record::State::Restored);
    EXPECT_EQ(rollback::refused_version(folder), "0.3.2");
    // The page is told once.
    EXPECT_EQ(rollback::take_notice(folder), restored_0_3_2.substr(0, restored_0_3_2.size() - 1));
    EXPECT_EQ(rollback::take_notice(folder), std::nullopt);

    // The same release is not offered again; a newer one is, and it starts.
    EXPECT_EQ(update().output, "no update\n");
    publish("0.3.3", "self_update_probe_later");
    auto later = update();
    EXPECT_EQ(later.output, "lumbrin-launcher 0.3.3\n");
    EXPECT_EQ(version(), "lumbrin-launcher 0.3.3\n");
}

INSTANTIATE_TEST_SUITE_P(AtStart, BrokenReleaseTest,
                         Values(Broken{"self_update_probe_exit", "exits with status 1"},
                                Broken{"self_update_probe_segv", "is killed by SIGSEGV"},
                                Broken{"self_update_probe_hang", "hangs without reporting"}),
                         [](const auto& info) { return info.param.probe.substr(18); });

TEST_F(RollbackTest, AReleaseThatStartsTakesThePlaceAndTheKeptCopyGoesAtTheNextUpdate) {
    publish("0.3.2", "self_update_probe_next");
    auto updated = update();
    EXPECT_EQ(updated.output, "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(updated.status, 0);
    EXPECT_EQ(version(), "lumbrin-launcher 0.3.2\n");
    EXPECT_EQ(list_names(dir / "install"), std::vector<std::string>{"lumbrin-launcher"});
    EXPECT_EQ(read_file(launcher), read_file(probe_dir / "self_update_probe_next"));

    // The version that ran before stays kept after the healthy start.
    auto record = rollback::read_record(folder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, Record::State::Started);
    EXPECT_EQ(read_file(folder / "kept-0.3.1/lumbrin-launcher"),
              read_file(probe_dir / "self_update_probe"));
    EXPECT_EQ(rollback::refused_version(folder), std::nullopt);
    EXPECT_EQ(rollback::take_notice(folder), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The next successful update keeps 0.3.2 instead.
    publish("0.3.3", "self_update_probe_later");
    EXPECT_EQ(update().output, "lumbrin-launcher 0.3.3\n");
    EXPECT_THAT(list_names(folder), Contains("kept-0.3.2"));
    EXPECT_THAT(list_names(folder), Not(Contains("kept-0.3.1")));
    EXPECT_EQ(read_file(folder / "kept-0.3.2/lumbrin-launcher"),
              read_file(probe_dir / "self_update_probe_next"));
}

// The watcher is killed at each of its steps; whatever it had done, the launcher in place
// starts, and the next start finishes what the watcher began.
struct Kill {
    std::string probe;
    std::string step;
    std::string first_output;
    std::string after_output;
    std::string in_place;
};

class KilledWatcherTest : public RollbackTest, public WithParamInterface<Kill> {};

TEST_P(KilledWatcherTest, LeavesALauncherThatStarts) {
    const auto& kill = GetParam();
    publish("0.3.2", kill.probe);
    auto updated = update({{"LUMBRIN_PROBE_END_AT", kill.step}});
    EXPECT_EQ(updated.output, kill.first_output);
    EXPECT_EQ(read_file(launcher), read_file(probe_dir / kill.in_place));
    EXPECT_EQ(version(), kill.after_output);
    // From then on the launcher in place is the one that starts, and stays.
    const auto settled = kill.after_output.substr(kill.after_output.rfind("lumbrin-launcher"));
    EXPECT_EQ(version(), settled);
    EXPECT_EQ(version(), settled);
}

const std::string v031 = "lumbrin-launcher 0.3.1\n";
const std::string v032 = "lumbrin-launcher 0.3.2\n";

INSTANTIATE_TEST_SUITE_P(
    AtEachStep, KilledWatcherTest,
    Values(
        // Before the new launcher starts: the old one is in place, and the next start watches.
        Kill{"self_update_probe_next", "starting", "", v032, "self_update_probe"},
        Kill{"self_update_probe_exit", "starting", "", restored_0_3_2 + v031, "self_update_probe"},
        // While it runs: it runs on by itself, and the next start watches again.
        Kill{"self_update_probe_next", "waiting", v032, v032, "self_update_probe"},
        Kill{"self_update_probe_exit", "waiting", "", restored_0_3_2 + v031, "self_update_probe"},
        // Before it takes its place: the same.
        Kill{"self_update_probe_next", "promoting", v032, v032, "self_update_probe"},
        // The restore recorded: the kept launcher stays in force.
        Kill{"self_update_probe_exit", "restoring", "", v031, "self_update_probe"},
        Kill{"self_update_probe_exit", "restarting", restored_0_3_2, v031, "self_update_probe"}),
    [](const auto& info) { return info.param.probe.substr(18) + "_" + info.param.step; });

} // namespace
} // namespace lumbrin::updater
