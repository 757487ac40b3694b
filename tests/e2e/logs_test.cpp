// The launcher's log files as a helper reads them: the story of the player's journey in
// launcher.log, the game's output in a game log when nothing else would show it, and never a
// secret anywhere.
#include <algorithm>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <gtest/gtest.h>

#include "e2e/e2e_support.hpp"

namespace lumbrin::e2e {
namespace {

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<fs::path> game_logs(const fs::path& folder) {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.starts_with("game-") && name.ends_with(".log"))
            logs.push_back(it->path());
    }
    return logs;
}

// The game runs on after the launcher has answered; its line comes when it comes.
std::string wait_for_text(const fs::path& path, std::string_view text) {
    std::string content;
    for (int i = 0; i < 200; ++i) {
        content = read_file(path);
        if (content.find(text) != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return content;
}

// The launcher started on a terminal of its own (a pseudo-terminal), as from a shell: what
// the terminal showed until every program on it, the game included, let go of it.
std::string run_on_terminal(const World& world, const std::vector<std::string>& args) {
    // Everything the child needs is made before the fork: this process has threads (the gate),
    // and between fork and exec only async-signal-safe calls are allowed.
    std::vector<std::string> argv{LUMBRIN_LAUNCHER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    const auto overrides = world.env();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (std::none_of(overrides.begin(), overrides.end(),
                         [&](const auto& pair) { return pair.first == name; }))
            environment.emplace_back(text);
    }
    for (const auto& [name, value] : overrides)
        environment.push_back(name + "=" + value);
    std::vector<char*> raw_argv;
    for (auto& arg : argv)
        raw_argv.push_back(arg.data());
    raw_argv.push_back(nullptr);
    std::vector<char*> raw_environment;
    for (auto& entry : environment)
        raw_environment.push_back(entry.data());
    raw_environment.push_back(nullptr);

    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return "forkpty failed";
    if (pid == 0) {
        ::execve(raw_argv[0], raw_argv.data(), raw_environment.data());
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO once the last program on the terminal has closed it
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return shown;
}

void sign_in_and_install(World& world) {
    world.gate().add_player({"200000000000000003", "Log Reader", "0003", true, {}});
    save_session(world.gate().create_session("200000000000000003"));
    auto installed = world.invoke("update");
    ASSERT_EQ(installed.status, 0) << installed.err;
}

// The whole journey over the command line, with a retry on the way: the log tells it, and
// holds none of the secrets that went by.
TEST(Logs, TheJourneyIsToldInTheLogWithoutASecret) {
    World world;
    const std::string invite_code = "INVITE-7f3a9c21";
    const std::string legacy_key = "LEGACY-KEY-c0ffee42";
    world.gate().add_invite_code(invite_code);
    world.gate().add_invite_key(legacy_key);

    auto signed_in = world.invoke("sign_in");
    ASSERT_EQ(signed_in.status, 0) << signed_in.err;
    auto token = saved_session();
    ASSERT_TRUE(token.has_value());
    auto handoffs = world.gate().requests_to("/auth/handoff");
    ASSERT_EQ(handoffs.size(), 1u);
    const std::string handoff_code = parse_json(handoffs[0].body)["code"];

    auto redeemed = world.invoke("redeem_invite", R"({"code":")" + invite_code + R"("})");
    ASSERT_EQ(redeemed.status, 0) << redeemed.err;
    write_file(world.managed() / "invite_key", legacy_key + "\n");
    auto status = world.invoke("get_status");
    ASSERT_EQ(status.status, 0) << status.err;

    world.gate().queue_file_faults({devgate::FileFault::refuse(503, "0")});
    auto updated = world.invoke("update");
    ASSERT_EQ(updated.status, 0) << updated.err;
    ASSERT_NE(updated.err.find("event update-retrying"), std::string::npos) << updated.err;

    auto played = world.run({"play"});
    ASSERT_EQ(played.status, 0) << played.err;
    auto shown = world.run({"logs"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const fs::path folder = world.managed() / "logs";
    EXPECT_EQ(shown.out, folder.string() + "\n");

    // The game's output, which the pipes of this test would have taken, is in its own log.
    auto games = game_logs(folder);
    ASSERT_EQ(games.size(), 1u);
    const std::string game_output = wait_for_text(games[0], "\n");
    EXPECT_TRUE(game_output.starts_with("Lumbrin sample build started by Demo Player#0001 with "
                                        "server argument '127.0.0.1:7777'\n"))
        << game_output;
    EXPECT_EQ(mode_of(games[0]), 0600u);
    EXPECT_EQ(played.out.find("Lumbrin sample build"), std::string::npos) << played.out;

    const std::string log = read_file(folder / "launcher.log");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "launcher.log"), 0600u);
    for (const char* told :
         {" command sign_in started\n", " command redeem_invite succeeded after ",
          " command update succeeded after ", " update: trying again in 1 s: server error 503\n",
          " answered HTTP 503\n", " command play succeeded after ",
          " waiting for the Discord sign-in callback on 127.0.0.1:"}) {
        EXPECT_NE(log.find(told), std::string::npos) << told << "\n" << log;
    }

    std::vector<std::string> secrets{*token,     handoff_code,    invite_code,
                                     legacy_key, "Authorization", "Bearer"};
    for (const auto& request : world.gate().requests()) {
        if (!request.query.empty())
            secrets.push_back(request.query);
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string text = read_file(entry.path());
        for (const auto& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos)
                << secret << " in " << entry.path() << ":\n"
                << text;
    }
}

// From a terminal the game writes there, as it always did, and no game log is made.
TEST(Logs, FromATerminalTheGameInheritsItAndNoGameLogIsMade) {
    World world;
    sign_in_and_install(world);
    const std::string shown = run_on_terminal(world, {"play"});
    EXPECT_NE(shown.find("The game has started."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Lumbrin sample build started by Log Reader#0003"), std::string::npos)
        << shown;
    EXPECT_TRUE(game_logs(world.managed() / "logs").empty());
}

// Only the newest ten game logs are kept.
TEST(Logs, TheTenNewestGameLogsAreKept) {
    World world;
    sign_in_and_install(world);
    const fs::path folder = world.managed() / "logs";
    fs::create_directories(folder);
    for (int day = 10; day < 22; ++day)
        write_file(folder / ("game-202601" + std::to_string(day) + "T120000.000Z.log"), "old\n");
    auto played = world.run({"play"});
    ASSERT_EQ(played.status, 0) << played.err;
    auto games = game_logs(folder);
    std::sort(games.begin(), games.end());
    ASSERT_EQ(games.size(), 10u);
    EXPECT_EQ(games.front().filename(), "game-20260113T120000.000Z.log");
    EXPECT_NE(wait_for_text(games.back(), "Lumbrin sample build"), "old\n") << games.back();
}

} // namespace
} // namespace lumbrin::e2e
