// What the end-to-end suites share: a local gate per test, a throw-away managed directory,
// the launcher started as a real child process (invoke and bridge), and browsers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devgate/devgate.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/temp_dir.hpp"

namespace lumbrin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_file;
using test::TempDir;
using test::write_file;

// A child process with its standard streams on pipes, read as they come.
class Process {
  public:
    // `env` is added to (and replaces names in) this process's environment.
    Process(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env);
    ~Process(); // closes stdin, waits for the child
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void write_line(const std::string& line);
    void close_stdin();
    // Sends SIGINT, as Ctrl-C in a terminal does.
    void interrupt();
    // The next complete line of standard output, or nothing when none came in time.
    std::optional<std::string> next_stdout_line(std::chrono::milliseconds timeout = 30s);
    // Waits until standard error holds `text`; false on timeout.
    bool wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout = 30s);
    // Waits for the exit and for both streams to end; the exit status (-1 if killed).
    int wait();
    // SIGKILL, as a crash or a power cut would end it: no handler runs.
    void kill_now();
    std::string out() const;
    std::string err() const;

  private:
    void reader(int fd, bool is_stdout);

    int m_pid = -1;
    int m_stdin = -1;
    std::optional<int> m_status;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
    std::size_t m_out_consumed = 0;
    std::string m_err;
    std::thread m_out_reader;
    std::thread m_err_reader;
};

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// One test's world: its own gate, managed directory and sample-game log, and the saved
// session cleared before and after.
class World {
  public:
    World();
    ~World();

    devgate::DevGate& gate() { return *m_gate; }
    const fs::path& data_home() const { return m_data_home; }
    // The managed directory inside data_home().
    fs::path managed() const;
    const fs::path& game_log() const { return m_game_log; }
    const fs::path& scratch() const { return m_temp.path(); }

    // The environment the launcher runs with: this world's gate, data home, game log and
    // browser (the stand-in of scripts/browser unless changed).
    std::vector<std::pair<std::string, std::string>> env() const;
    void set_browser(fs::path browser) { m_browser = std::move(browser); }
    void set_gate_url(std::string url) { m_gate_url = std::move(url); }

    // A browser that only writes the address it was given to `record`, for tests that visit
    // it themselves later (or never).
    fs::path recording_browser(const fs::path& record) const;

    // `lumbrin-launcher <args...>` run to its end.
    Outcome run(std::vector<std::string> args) const;
    // `lumbrin-launcher invoke <command> <args_json>`.
    Outcome invoke(const std::string& command, const std::string& args_json = "{}") const;
    std::unique_ptr<Process> bridge() const;
    // `lumbrin-launcher <args...>` started and left running.
    std::unique_ptr<Process> start(std::vector<std::string> args) const;

    // Sets the process's own environment the same way, for tests that use the router
    // in-process.
    void apply_env_to_this_process() const;

  private:
    TempDir m_temp;
    std::unique_ptr<devgate::DevGate> m_gate;
    fs::path m_data_home;
    fs::path m_game_log;
    fs::path m_browser;
    std::string m_gate_url;
};

using test::closed_port;

// Visits an address as a browser would (following redirects); the body is dropped.
void visit(const std::string& url);

// The saved session, for checks; fails the test when the store cannot be read.
std::optional<std::string> saved_session();
void save_session(const std::string& token);

nlohmann::json parse_json(const std::string& text);

// The payloads of one kind of event a launcher wrote on standard error ("event <name> <json>"),
// as written, in order.
std::vector<std::string> events_named(const std::string& err, const std::string& name);

} // namespace lumbrin::e2e
