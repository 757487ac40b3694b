// The commands for people: the router's calls under friendlier names, with their results
// printed as sentences and a progress bar for `update`.
#include <nlohmann/json.hpp>

#include "cli/interrupt.hpp"
#include "cli/modes.hpp"
#include "cli/output.hpp"
#include "cli/progress_display.hpp"
#include "lib/system_browser.hpp"
#include "lumbrin/config.hpp"

namespace lumbrin::cli {

namespace {

class NoEvents final : public lib::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

std::string player_line(const nlohmann::json& player) {
    if (!player.is_object())
        return "unknown (the gate could not be asked)";
    std::string line = player.value("name", "") + " #" + player.value("tag", "");
    line += player.value("hasInvite", false) ? " (invite: yes)" : " (no invite yet)";
    return line;
}

std::string text_or(const nlohmann::json& value, std::string_view fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

void print_report(const nlohmann::json& report) {
    std::string status = report.value("status", "");
    std::string verdict = status == "upToDate"           ? "up to date"
                          : status == "updateAvailable"  ? "update available (run: update)"
                          : status == "launcherOutdated" ? "this launcher is too old to update"
                                                         : "the gate cannot be reached (offline)";
    auto& out = out_lines();
    out.write(std::string(config::product_name) + " " + text_or(report["launcherVersion"], "?"));
    out.write("  installed game:  " + text_or(report["installedVersion"], "none"));
    out.write("  latest game:     " + text_or(report["latestVersion"], "unknown"));
    out.write("  status:          " + verdict);
    if (report["buildUnavailable"].is_string())
        out.write("  note:            " + report["buildUnavailable"].get<std::string>());
    if (report["server"].is_string())
        out.write("  server:          " + report["server"].get<std::string>());
    if (report.value("signedIn", false))
        out.write("  signed in as:    " + player_line(report["player"]));
    else
        out.write("  signed in:       no (run: sign-in)");
    if (report.value("hasInviteKey", false))
        out.write("  legacy invite key found on this computer");
    if (report["changelog"].is_string() && !report["changelog"].get<std::string>().empty())
        out.write("  changelog:       " + report["changelog"].get<std::string>());
}

struct Friendly {
    std::string_view name;
    std::string_view command;
    std::string_view argument_key; // empty: the command takes no argument
};

constexpr Friendly friendly_commands[] = {
    {"status", "get_status", ""},
    {"sign-in", "sign_in", ""},
    {"sign-out", "sign_out", ""},
    {"redeem", "redeem_invite", "code"},
    {"rename", "change_name", "name"},
    {"update", "update", ""},
    {"play", "play", ""},
};

int run_one(const Friendly& friendly, const std::vector<std::string>& args, bool raw_json) {
    std::size_t wanted = friendly.argument_key.empty() ? 0 : 1;
    if (args.size() != wanted) {
        if (wanted == 0)
            return usage_error(std::string(friendly.name) + " takes no arguments");
        return usage_error(std::string(friendly.name) + " takes one argument: <" +
                           std::string(friendly.argument_key) + ">");
    }
    nlohmann::json call_args = nlohmann::json::object();
    if (wanted == 1)
        call_args[std::string(friendly.argument_key)] = args[0];

    if (friendly.command == "sign_in" && !raw_json)
        err_lines().write("Opening your browser to sign in with Discord…");

    std::optional<ProgressDisplay> progress;
    NoEvents no_events;
    lib::EventSink* events = &no_events;
    if (friendly.command == "update") {
        progress.emplace(stderr_is_terminal() ? ProgressDisplay::Output::Terminal
                                              : ProgressDisplay::Output::Log);
        events = &*progress;
    }
    lib::SystemBrowser browser;
    lib::Router router(*events, browser);
    // Ctrl-C stops the update the way the window's Cancel does; it then answers
    // "update cancelled". Without the watch Ctrl-C still ends the process as usual.
    std::unique_ptr<InterruptWatch> interrupts;
    if (friendly.command == "update") {
        auto watch = InterruptWatch::start(
            [&router] { router.call("cancel_update", "{}", [](lib::CallResult) {}); });
        if (watch)
            interrupts = std::move(*watch);
        else
            err_lines().write(watch.error());
    }
    auto result = call_and_wait(router, std::string(friendly.command), call_args.dump());
    interrupts.reset();
    if (progress)
        progress->stop();
    if (!result) {
        err_lines().write(result.error());
        return exit_failed;
    }
    if (raw_json) {
        out_lines().write(*result);
        return exit_ok;
    }

    auto value = nlohmann::json::parse(*result);
    if (friendly.command == "redeem_invite")
        out_lines().write("Invite redeemed. Signed in as " + player_line(value) + ".");
    else if (friendly.command == "change_name")
        out_lines().write("Your name is now " + player_line(value) + ".");
    else if (friendly.command == "play")
        out_lines().write("The game has started.");
    else {
        if (friendly.command == "sign_out")
            out_lines().write("Signed out.");
        else if (friendly.command == "update")
            out_lines().write("The game is installed and up to date.");
        print_report(value);
    }
    return exit_ok;
}

} // namespace

std::optional<int> run_friendly(const std::vector<std::string>& args, bool raw_json) {
    for (const auto& friendly : friendly_commands) {
        if (args.front() == friendly.name)
            return run_one(friendly, {args.begin() + 1, args.end()}, raw_json);
    }
    return std::nullopt;
}

} // namespace lumbrin::cli
