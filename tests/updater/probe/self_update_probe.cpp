// A launcher stand-in built from the real updater (the test build that reads its update host
// and key from the environment). Every start first runs the watcher of an update waiting in its
// rollback folder, as the launcher's entry does; then `--update` checks, installs and restarts
// the way the window does, and `--version` reports a healthy start and prints the version it was
// built as.
//
// Built as broken releases too: LUMBRIN_PROBE_FAULT makes it fail before it does anything
// ("exit": status 1, "segv": killed by SIGSEGV, "hang": never report and never end).
//
// The tests' environment: LUMBRIN_PROBE_ROLLBACK names the rollback folder (without it the
// update has no way back), LUMBRIN_PROBE_LIMIT_MS shortens the watcher's wait, and
// LUMBRIN_PROBE_END_AT names a watcher step ("starting", "waiting", "promoting", "restoring",
// "restarting") at which the watcher is killed.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/relaunch.hpp"
#include "updater/rollback.hpp"
#include "updater/updater.hpp"

namespace {

using namespace lumbrin;

constexpr std::string_view fault = LUMBRIN_PROBE_FAULT;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void fail_at_start() {
    if (fault == "exit")
        std::exit(1);
    if (fault == "segv") {
        // The sanitizers' own handler would turn the signal into a report and an exit.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (fault == "hang") {
        for (;;)
            ::pause();
    }
}

std::string_view step_name(updater::rollback::WatchStep step) {
    using updater::rollback::WatchStep;
    switch (step) {
    case WatchStep::Starting:
        return "starting";
    case WatchStep::Waiting:
        return "waiting";
    case WatchStep::Promoting:
        return "promoting";
    case WatchStep::Restoring:
        return "restoring";
    case WatchStep::Restarting:
        return "restarting";
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    fail_at_start();
    // Resolved before anything can replace the file.
    const std::string executable = updater::running_executable().string();
    const std::string folder = environment("LUMBRIN_PROBE_ROLLBACK");
    const std::vector<std::string> arguments(argv, argv + argc);

    if (!folder.empty()) {
        updater::rollback::WatchOptions options;
        if (auto limit = environment("LUMBRIN_PROBE_LIMIT_MS"); !limit.empty())
            options.limit = std::chrono::milliseconds(std::stoi(limit));
        const std::string end_at = environment("LUMBRIN_PROBE_END_AT");
        options.step = [end_at](updater::rollback::WatchStep step) {
            if (step_name(step) == end_at)
                std::raise(SIGKILL);
        };
        if (auto status =
                updater::rollback::watch(folder, LUMBRIN_PROBE_VERSION, arguments, options))
            return *status;
    }

    const std::string mode = argc > 1 ? argv[1] : "--version";
    if (mode == "--version") {
        if (!folder.empty())
            updater::rollback::report_started(folder, LUMBRIN_PROBE_VERSION);
        std::printf("lumbrin-launcher %s\n", LUMBRIN_PROBE_VERSION);
        return 0;
    }
    if (mode != "--update")
        return 64;

    auto settings = updater::Settings::current();
    if (!settings) {
        std::printf("check failed: %s\n", settings.error().text().c_str());
        return 2;
    }
    settings->current_version = LUMBRIN_PROBE_VERSION;
    settings->rollback_folder = folder;
    auto offer = updater::check(*settings);
    if (!offer) {
        std::printf("check failed: %s\n", offer.error().text().c_str());
        return 2;
    }
    if (!*offer) {
        std::printf("no update\n");
        return 0;
    }
    auto installed = updater::download_and_install(**offer, {}, *settings);
    if (!installed) {
        std::printf("install failed: %s\n", installed.error().text().c_str());
        return 3;
    }
    std::fflush(stdout);
    auto failure = updater::restart(executable, {executable, "--version"});
    std::printf("restart failed: %s\n", failure.c_str());
    return 4;
}
