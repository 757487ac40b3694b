/*
 * Runs the launcher as a child process against a local gate and collects what it prints. A World
 * prepares the gate, folders and environment; its run, start and bridge calls build a Process from
 * them. In a Process two threads drain the output pipes into strings guarded by one mutex, and the
 * waiting calls sleep on a condition variable that those threads signal. Output is complete only
 * after wait() has returned. The free functions visit addresses, reach the saved session and pick
 * apart captured output.
 */
#include "e2e/e2e_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keychain/keychain.hpp"
#include "support/matchers.hpp"
#include "sys/pipe.hpp"
#include "sys/process.hpp"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace lumbrin::e2e {

Process::Process(std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> env) {
    auto in = sys::make_pipe();
    auto out = sys::make_pipe();
    auto err = sys::make_pipe();
    if (!in || !out || !err)
        throw std::runtime_error("pipe failed");

    // Inherited entries whose name appears in env are left out, so no name is handed over twice.
    // With BROWSER=x inherited and BROWSER set in env, the child gets only the latter.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, _] : env)
            replaced = replaced || key == name;
        if (!replaced)
            environment.emplace_back(text);
    }
    for (const auto& [key, value] : env)
        environment.push_back(key + "=" + value);

    auto pid = sys::spawn({
        .argv = argv,
        .environment = std::move(environment),
        .input = sys::Stream::descriptor(in->read_end.get()),
        .output = sys::Stream::descriptor(out->write_end.get()),
        .error = sys::Stream::descriptor(err->write_end.get()),
    });
    if (!pid)
        throw std::runtime_error("could not start " + argv[0] + ": " + pid.error().message());
    m_pid = *pid;
    m_stdin = in->write_end.release();
    // release() passes the descriptor to the thread, and reader() closes it. The threads start
    // last, once the child is known to run.
    m_out_reader = std::thread([this, fd = out->read_end.release()] { reader(fd, true); });
    m_err_reader = std::thread([this, fd = err->read_end.release()] { reader(fd, false); });
}

Process::~Process() {
    close_stdin();
    wait();
}

void Process::reader(int fd, bool is_stdout) {
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that no process holds the write end any more.
        if (got <= 0)
            break;
        std::lock_guard lock(m_mutex);
        (is_stdout ? m_out : m_err).append(buffer, static_cast<std::size_t>(got));
        m_changed.notify_all();
    }
    ::close(fd);
}

void Process::write_line(const std::string& line) {
    std::string text = line + "\n";
    std::size_t written = 0;
    // A pipe may take only part of the text, so the rest is offered again from where the last
    // write stopped.
    while (written < text.size()) {
        auto n = ::write(m_stdin, text.data() + written, text.size() - written);
        if (n <= 0)
            throw std::runtime_error("write to the child failed");
        written += static_cast<std::size_t>(n);
    }
}

void Process::interrupt() {
    ::kill(m_pid, SIGINT);
}

void Process::close_stdin() {
    if (m_stdin >= 0)
        ::close(m_stdin);
    // Makes a second call harmless: the destructor calls this again, and by then the number could
    // belong to another open file.
    m_stdin = -1;
}

std::optional<std::string> Process::next_stdout_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    std::optional<std::string> line;
    // The condition is tested before sleeping, so a line that is already buffered returns at once.
    // With "ab\ncd" buffered, the first call gives "ab" and moves the offset to 3; the next waits
    // for a newline after "cd". Text without a closing newline is never returned here, but out()
    // still has it.
    m_changed.wait_for(lock, timeout, [&] {
        auto end = m_out.find('\n', m_out_consumed);
        if (end == std::string::npos)
            return false;
        line = m_out.substr(m_out_consumed, end - m_out_consumed);
        m_out_consumed = end + 1;
        return true;
    });
    return line;
}

bool Process::wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_err.find(text) != std::string::npos; });
}

int Process::wait() {
    // The status is kept because a child can be reaped only once; later calls, such as the
    // destructor's, reuse it.
    if (!m_status) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The readers are joined after the exit so that the last output is in the strings. A
    // grandchild that still holds a pipe open delays this.
    if (m_out_reader.joinable())
        m_out_reader.join();
    if (m_err_reader.joinable())
        m_err_reader.join();
    return *m_status;
}

void Process::kill_now() {
    // A reaped child's number may have been given to another process, so no signal is sent once
    // the status is known.
    if (!m_status)
        ::kill(m_pid, SIGKILL);
}

std::string Process::out() const {
    // A reader may be appending at this moment, so the copy is made under the lock.
    std::lock_guard lock(m_mutex);
    return m_out;
}

std::string Process::err() const {
    std::lock_guard lock(m_mutex);
    return m_err;
}

World::World() {
    devgate::Options options;
    options.work_dir = m_temp.path() / "gate";
    fs::create_directories(options.work_dir);
    m_gate = test::start_gate(options);
    m_gate_url = m_gate->url();
    m_data_home = m_temp.path() / "data";
    fs::create_directories(m_data_home);
    m_game_log = m_temp.path() / "sample-game.log";
    m_browser = fs::path(LUMBRIN_SOURCE_DIR) / "scripts" / "browser";
    // The session is kept by the keychain, not in the temporary folder, so one left by an earlier
    // test has to be cleared explicitly.
    if (auto cleared = keychain::clear_session(); !cleared)
        throw std::runtime_error("cannot clear the saved session: " + cleared.error().text());
}

World::~World() {
    (void)keychain::clear_session();
}

fs::path World::managed() const {
    return m_data_home / "com.tallowgaming.lumbrin-launcher";
}

std::vector<std::pair<std::string, std::string>> World::env() const {
    return {{"LUMBRIN_GATE_URL", m_gate_url},
            {"XDG_DATA_HOME", m_data_home.string()},
            {"LUMBRIN_SAMPLE_GAME_LOG", m_game_log.string()},
            {"BROWSER", m_browser.string()}};
}

void World::apply_env_to_this_process() const {
    for (const auto& [name, value] : env())
        ::setenv(name.c_str(), value.c_str(), 1);
}

fs::path World::recording_browser(const fs::path& record) const {
    auto script = m_temp.path() / "recording-browser";
    // The script appends, so each visit adds one line with its address. Its path is the same on
    // every call within a World.
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

Outcome World::run(std::vector<std::string> args) const {
    args.insert(args.begin(), LUMBRIN_LAUNCHER_PATH);
    Process process(std::move(args), env());
    // A command that reads standard input meets its end at once instead of waiting for it.
    process.close_stdin();
    Outcome outcome;
    outcome.status = process.wait();
    outcome.out = process.out();
    outcome.err = process.err();
    return outcome;
}

Outcome World::invoke(const std::string& command, const std::string& args_json) const {
    return run({"invoke", command, args_json});
}

std::unique_ptr<Process> World::start(std::vector<std::string> args) const {
    args.insert(args.begin(), LUMBRIN_LAUNCHER_PATH);
    return std::make_unique<Process>(std::move(args), env());
}

std::unique_ptr<Process> World::bridge() const {
    return std::make_unique<Process>(std::vector<std::string>{LUMBRIN_LAUNCHER_PATH, "bridge"},
                                     env());
}

void visit(const std::string& url) {
    // The exit status tells whether the transfer worked, not what the server answered: without
    // curl's fail option a 404 page still gives 0.
    Process curl({"/usr/bin/curl", "-sSL", "--max-time", "30", "-o", "/dev/null", url}, {});
    curl.close_stdin();
    EXPECT_EQ(curl.wait(), 0) << curl.err();
}

std::optional<std::string> saved_session() {
    auto session = keychain::load_session();
    EXPECT_THAT(session, test::IsOk());
    // The outer check is for a failed read, the inner optional for no saved session. Both come
    // back as nothing, but the failure has been recorded above.
    return session ? *session : std::nullopt;
}

void save_session(const std::string& token) {
    auto stored = keychain::store_session(token);
    EXPECT_THAT(stored, test::IsOk());
}

std::vector<std::string> events_named(const std::string& err, const std::string& name) {
    std::vector<std::string> found;
    std::istringstream lines(err);
    // The closing space keeps a name from matching a longer one that starts alike.
    std::string prefix = "event " + name + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            found.push_back(line.substr(prefix.size()));
    }
    return found;
}

nlohmann::json parse_json(const std::string& text) {
    // With exceptions off, bad text gives a discarded value, so the failure can show the text
    // itself.
    auto value = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

} // namespace lumbrin::e2e
