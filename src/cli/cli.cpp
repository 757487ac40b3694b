#include "cli/cli.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/progress.hpp"
#include "identity/opener.hpp"
#include "lib/router.hpp"
#include "lumbrin/config.hpp"
#include "json/json.hpp"

namespace lumbrin::cli {

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view help_text =
    R"(Usage: lumbrin-launcher [<command> [<arguments>]]

Without a command the launcher opens its window (when built with one).

Commands for people:
  status            show the installed and the latest game version and who is signed in
  sign-in           sign in with Discord in your browser
  sign-out          forget the saved sign-in on this computer
  redeem <code>     redeem an invite code for your account
  rename <name>     change your display name (3-16 letters, digits, spaces, _ and -)
  update            download and install the latest game build, with a progress bar
  play              start the game
  --json            with any of the above: print the command's raw JSON result

Commands for tools:
  invoke <command> [<json-args>]
                    run one command exactly as the window's page does (get_status, sign_in,
                    sign_out, redeem_invite, change_name, update, play): the JSON result on
                    standard output, the error text on standard error (exit status 1), each
                    event as a line "event <name> <json>" on standard error
  bridge            read one JSON request per line on standard input
                    ({"id":…,"cmd":…,"args":{…}}), run them concurrently, and answer each with
                    one JSON line on standard output ({"id":…,"ok":true,"value":…} or
                    {"id":…,"ok":false,"error":"…"}); events appear as
                    {"event":…,"payload":…}; ends when standard input closes and all calls
                    have answered

  --help            show this help
  --version         show the launcher's version

The environment variable LUMBRIN_GATE_URL points the launcher at another gate.
Exit status: 0 success, 1 the command failed, 2 the command line was not understood.
)";

// Whole lines, never interleaved, whichever thread writes them.
class LineWriter {
  public:
    explicit LineWriter(std::FILE* stream) : m_stream(stream) {}
    void write(std::string_view line) {
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), m_stream);
        std::fputc('\n', m_stream);
        std::fflush(m_stream);
    }
    // For the progress bar: text without a line end, under the same lock.
    void write_raw(std::string_view text) {
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), m_stream);
        std::fflush(m_stream);
    }

  private:
    std::FILE* m_stream;
    std::mutex m_mutex;
};

LineWriter& out_lines() {
    static LineWriter writer(stdout);
    return writer;
}
LineWriter& err_lines() {
    static LineWriter writer(stderr);
    return writer;
}

class BrowserOpener final : public lib::Opener {
  public:
    std::expected<void, std::string> open_url(const std::string& url) override {
        return identity::open_in_browser(url);
    }
};

class NoEvents final : public lib::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

// Runs one call on its worker and waits for the answer.
lib::CallResult call_and_wait(lib::Router& router, std::string name, std::string args_json) {
    std::promise<lib::CallResult> answer;
    auto future = answer.get_future();
    router.call(std::move(name), std::move(args_json),
                [&answer](lib::CallResult result) { answer.set_value(std::move(result)); });
    auto result = future.get();
    router.wait_idle();
    return result;
}

int usage_error(std::string_view message) {
    err_lines().write("lumbrin-launcher: " + std::string(message));
    err_lines().write("Try 'lumbrin-launcher --help'.");
    return exit_usage;
}

// ---- invoke ---------------------------------------------------------------------------------

class StderrEvents final : public lib::EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        err_lines().write("event " + std::string(event) + " " + payload_json);
    }
};

int run_invoke(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2)
        return usage_error("invoke takes a command name and an optional JSON argument object");
    std::string args_json = args.size() == 2 ? args[1] : "{}";
    auto parsed = json::parse(args_json);
    if (!parsed || !parsed->is_object())
        return usage_error(
            "the arguments of invoke must be one JSON object, e.g. '{\"code\":\"x\"}'");

    StderrEvents events;
    BrowserOpener opener;
    lib::Router router(events, opener);
    auto result = call_and_wait(router, args[0], args_json);
    if (!result) {
        err_lines().write(result.error());
        return exit_failed;
    }
    out_lines().write(*result);
    return exit_ok;
}

// ---- bridge ---------------------------------------------------------------------------------

class BridgeEvents final : public lib::EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        // The payload is already compact JSON; only the name needs quoting.
        out_lines().write("{\"event\":" + nlohmann::json(std::string(event)).dump() +
                          ",\"payload\":" + payload_json + "}");
    }
};

std::string bridge_answer(const nlohmann::json& id, const lib::CallResult& result) {
    nlohmann::ordered_json answer;
    answer["id"] = id;
    answer["ok"] = result.has_value();
    if (result)
        answer["value"] = nlohmann::ordered_json::parse(*result);
    else
        answer["error"] = result.error();
    return answer.dump();
}

int run_bridge() {
    BridgeEvents events;
    BrowserOpener opener;
    lib::Router router(events, opener);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto request = json::parse(line);
        nlohmann::json id = nullptr;
        if (request && request->is_object() && request->contains("id"))
            id = (*request)["id"];
        auto refuse = [&](std::string text) {
            out_lines().write(bridge_answer(id, std::unexpected(std::move(text))));
        };
        if (!request) {
            refuse("the request is not JSON: " + request.error().text());
            continue;
        }
        if (!request->is_object()) {
            refuse("a request is a JSON object {\"id\",\"cmd\",\"args\"}");
            continue;
        }
        auto cmd = request->find("cmd");
        if (cmd == request->end() || !cmd->is_string()) {
            refuse("the request has no \"cmd\" string");
            continue;
        }
        std::string args = "{}";
        if (auto found = request->find("args"); found != request->end() && !found->is_null())
            args = found->dump();
        router.call(cmd->get<std::string>(), args,
                    [id](lib::CallResult result) { out_lines().write(bridge_answer(id, result)); });
    }
    router.wait_idle();
    return exit_ok;
}

// ---- commands for people --------------------------------------------------------------------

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

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Keeps only the latest numbers from the events; a drawing thread shows them a few times a
// second, so a flood of small frames costs nothing on the terminal.
class ProgressDisplay final : public lib::EventSink {
  public:
    explicit ProgressDisplay(bool terminal)
        : m_terminal(terminal), m_thread([this] { draw_loop(); }) {}
    ~ProgressDisplay() override { stop(); }

    void emit(std::string_view event, std::string payload_json) override {
        if (event != "update-progress")
            return;
        auto payload = json::parse(payload_json);
        if (!payload || !payload->is_object())
            return;
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            m_started = true;
            m_start = std::chrono::steady_clock::now();
        }
        m_last_event = std::chrono::steady_clock::now();
        m_downloaded = payload->value("downloaded", std::uint64_t{0});
        auto total = payload->find("total");
        m_total = total != payload->end() && total->is_number_unsigned()
                      ? std::optional(total->get<std::uint64_t>())
                      : std::nullopt;
        m_changed = true;
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

  private:
    // While the download runs the speed counts stalls too; the final line measures the
    // download alone, not the installation that follows it.
    ProgressSnapshot snapshot(bool finished) const {
        ProgressSnapshot snap;
        snap.downloaded = m_downloaded;
        snap.total = m_total;
        snap.elapsed = (finished ? m_last_event : std::chrono::steady_clock::now()) - m_start;
        if (snap.elapsed.count() > 0.05)
            snap.rate = static_cast<double>(m_downloaded) / snap.elapsed.count();
        return snap;
    }

    void draw_loop() {
        using namespace std::chrono_literals;
        int next_quarter = 1;
        auto last_plain = std::chrono::steady_clock::now();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait_for(lock, 200ms, [&] { return m_stopping; });
            bool finishing = m_stopping;
            if (m_started && (m_changed || finishing)) {
                m_changed = false;
                auto snap = snapshot(finishing);
                if (m_terminal) {
                    err_lines().write_raw("\r" + render_bar(snap, terminal_width() - 1) + "\x1b[K" +
                                          (finishing ? "\n" : ""));
                } else {
                    // A few lines for logs: each quarter when the size is known, otherwise
                    // every ten seconds, and the final count.
                    bool due = false;
                    if (snap.total && *snap.total > 0) {
                        while (next_quarter < 4 &&
                               snap.downloaded * 4 >= *snap.total * std::uint64_t(next_quarter)) {
                            ++next_quarter;
                            due = true;
                        }
                    } else if (std::chrono::steady_clock::now() - last_plain >= 10s) {
                        due = true;
                    }
                    if (due || finishing) {
                        last_plain = std::chrono::steady_clock::now();
                        err_lines().write(render_plain(snap));
                    }
                }
            }
            if (finishing)
                return;
        }
    }

    bool m_terminal;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_started = false;
    bool m_changed = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last_event;
    std::uint64_t m_downloaded = 0;
    std::optional<std::uint64_t> m_total;
    std::thread m_thread; // last: starts once everything above exists
};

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

int run_friendly(const Friendly& friendly, const std::vector<std::string>& args, bool raw_json) {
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
        progress.emplace(stderr_is_terminal());
        events = &*progress;
    }
    BrowserOpener opener;
    lib::Router router(*events, opener);
    auto result = call_and_wait(router, std::string(friendly.command), call_args.dump());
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

void print_help() {
    out_lines().write_raw(help_text);
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) {
        print_help();
        return exit_ok;
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        print_help();
        return exit_ok;
    }
    if (first == "--version" || first == "-V") {
        out_lines().write(std::string(config::product_name) + " " + std::string(config::version));
        return exit_ok;
    }
    if (first == "invoke")
        return run_invoke({args.begin() + 1, args.end()});
    if (first == "bridge") {
        if (args.size() != 1)
            return usage_error("bridge takes no arguments");
        return run_bridge();
    }

    // The commands for people; --json may stand anywhere.
    bool raw_json = false;
    std::vector<std::string> rest;
    for (const auto& arg : args) {
        if (arg == "--json")
            raw_json = true;
        else
            rest.push_back(arg);
    }
    if (rest.empty())
        return usage_error("--json needs a command");
    for (const auto& friendly : friendly_commands) {
        if (rest.front() == friendly.name)
            return run_friendly(friendly, {rest.begin() + 1, rest.end()}, raw_json);
    }
    if (rest.front().starts_with("-"))
        return usage_error("unknown option '" + rest.front() + "'");
    return usage_error("unknown command '" + rest.front() + "'");
}

} // namespace lumbrin::cli
