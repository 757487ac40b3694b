#include "updater/rollback.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "sys/diagnostics.hpp"
#include "sys/file.hpp"
#include "sys/process.hpp"
#include "sys/unique_fd.hpp"
#include "updater/platform.hpp"
#include "updater/updater.hpp"
#include "json/json.hpp"

namespace lumbrin::updater::rollback {

namespace fs = std::filesystem;

namespace {

using State = Record::State;

constexpr std::string_view record_name = "record.json";
constexpr std::string_view started_name = "started";
// Two versions and six paths, escaped: far below this however long the paths.
constexpr std::size_t max_record_bytes = 256 * 1024;

std::string_view state_name(State state) {
    switch (state) {
    case State::Pending:
        return "pending";
    case State::Started:
        return "started";
    case State::Restored:
        return "restored";
    }
    return "pending";
}

std::optional<State> state_of(std::string_view name) {
    for (auto state : {State::Pending, State::Started, State::Restored}) {
        if (state_name(state) == name)
            return state;
    }
    return std::nullopt;
}

std::optional<Record> read_fields(const json::Record& fields) {
    Record record;
    auto state = fields.string("state");
    auto previous = fields.string("previous_version");
    auto next = fields.string("next_version");
    auto target = fields.string("target");
    auto target_executable = fields.string("target_executable");
    auto next_executable = fields.string("next_executable");
    auto kept = fields.string("kept");
    auto kept_executable = fields.string("kept_executable");
    auto notice = fields.boolean("notice");
    if (!state || !previous || !next || !target || !target_executable || !next_executable ||
        !kept || !kept_executable || !notice)
        return std::nullopt;
    auto known = state_of(*state);
    if (!known)
        return std::nullopt;
    record.state = *known;
    record.previous_version = *previous;
    record.next_version = *next;
    record.target = *target;
    record.target_executable = *target_executable;
    record.next_executable = *next_executable;
    record.kept = *kept;
    record.kept_executable = *kept_executable;
    record.notice = *notice;
    return record;
}

UpdaterError install_error(std::string what, const std::error_code& error) {
    return {UpdaterError::Kind::Install, std::move(what) + ": " + error.message()};
}

int exit_status_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

void run_step(const WatchOptions& options, WatchStep step) {
    if (options.step)
        options.step(step);
}

// The kept launcher starts again where it belongs, as a fresh process: on macOS this process
// runs from the kept copy, which the restore has just moved.
void restart_kept(const Record& record, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{record.target_executable.string()};
    if (!arguments.empty())
        words.insert(words.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(record.target_executable.c_str(), argv.data());
}

} // namespace

std::optional<Record> read_record(const fs::path& folder) {
    // Read at every start: a pipe or a link to a device in its place must not hold the launcher.
    auto text = sys::read_small_file(folder / record_name, max_record_bytes);
    if (!text)
        return std::nullopt;
    auto value = json::parse(*text);
    if (!value)
        return std::nullopt;
    auto fields = json::Record::open(*value);
    if (!fields)
        return std::nullopt;
    return read_fields(*fields);
}

Result<void> write_record(const fs::path& folder, const Record& record) {
    nlohmann::ordered_json value = {
        {"state", state_name(record.state)},
        {"previous_version", record.previous_version},
        {"next_version", record.next_version},
        {"target", record.target.string()},
        {"target_executable", record.target_executable.string()},
        {"next_executable", record.next_executable.string()},
        {"kept", record.kept.string()},
        {"kept_executable", record.kept_executable.string()},
        {"notice", record.notice},
    };
    std::string text;
    try {
        text = value.dump(2);
    } catch (const nlohmann::json::exception& error) {
        // A path that is not UTF-8 cannot be written as JSON text.
        return std::unexpected(UpdaterError(
            UpdaterError::Kind::Install, std::string("cannot record the update: ") + error.what()));
    }
    auto written = sys::write_file_atomic(folder / record_name,
                                          folder / (std::string(record_name) + ".tmp"), text);
    if (!written)
        return std::unexpected(install_error(
            "cannot record the update in " + written.error().path.string(), written.error().code));
    return {};
}

fs::path kept_path(const fs::path& folder, std::string_view version, const fs::path& target) {
    return folder / ("kept-" + std::string(version)) / target.filename();
}

void remove_other_kept(const fs::path& folder, const fs::path& keep) {
    std::error_code error;
    fs::remove(folder / started_name, error);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("kept-") && entry.path() != keep.parent_path())
            fs::remove_all(entry.path(), error);
    }
}

std::string restored_text(std::string_view version) {
    return "The launcher update to " + std::string(version) +
           " did not start; the previous version was restored.";
}

void report_started(const fs::path& folder, std::string_view version) {
    auto record = read_record(folder);
    if (!record || record->state != State::Pending || record->next_version != version)
        return;
    sys::UniqueFd fd(
        ::open((folder / started_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

std::optional<std::string> refused_version(const fs::path& folder) {
    auto record = read_record(folder);
    if (!record || record->state != State::Restored)
        return std::nullopt;
    return record->next_version;
}

std::optional<std::string> take_notice(const fs::path& folder) {
    auto record = read_record(folder);
    if (!record || record->state != State::Restored || !record->notice)
        return std::nullopt;
    record->notice = false;
    // Told once: a record that cannot be rewritten would tell again at the next start, which
    // is better than not at all.
    (void)write_record(folder, *record);
    return restored_text(record->next_version);
}

std::optional<int> watch(const fs::path& folder, std::string_view running_version,
                         const std::vector<std::string>& arguments, const WatchOptions& options) {
    auto record = read_record(folder);
    if (!record || record->state != State::Pending || record->previous_version != running_version)
        return std::nullopt;
    std::error_code error;
    if (!fs::exists(record->next_executable, error))
        return std::nullopt;
    // The new launcher itself, should it carry the same version, is watched, not a watcher.
    if (fs::equivalent(running_executable(), record->next_executable, error))
        return std::nullopt;

    run_step(options, WatchStep::Starting);
    fs::remove(folder / started_name, error);
    sys::Command command{.argv = {record->next_executable.string()}};
    if (!arguments.empty())
        command.argv.insert(command.argv.end(), arguments.begin() + 1, arguments.end());
    auto child = sys::spawn(command);

    std::optional<int> ended;
    bool started = false;
    if (child) {
        // A Ctrl-C at the terminal reaches the new launcher itself; the watcher stays to
        // answer for it.
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGQUIT, SIG_IGN);
        run_step(options, WatchStep::Waiting);
        const auto deadline = std::chrono::steady_clock::now() + options.limit;
        for (;;) {
            auto status = sys::try_wait(*child);
            if (status && *status)
                ended = **status;
            if (fs::exists(folder / started_name, error)) {
                started = true;
                break;
            }
            if (ended || !status)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(*child, SIGKILL);
                auto killed = sys::wait(*child);
                ended = killed ? *killed : SIGKILL;
                break;
            }
            std::this_thread::sleep_for(options.poll);
        }
    }

    if (started) {
        run_step(options, WatchStep::Promoting);
        if (auto promoted = platform::promote(*record); !promoted) {
            sys::diagnostic("launcher update: ", promoted.error().text());
        } else {
            record->state = State::Started;
            fs::remove(folder / started_name, error);
            if (auto written = write_record(folder, *record); !written)
                sys::diagnostic("launcher update: ", written.error().text());
        }
        if (!ended) {
            auto status = sys::wait(*child);
            ended = status ? *status : 0;
        }
        return exit_status_of(*ended);
    }

    // Recorded first: a watcher ended from here on leaves the kept launcher in force and the
    // version refused, and at worst the new file unused beside it.
    record->state = State::Restored;
    record->notice = true;
    if (auto written = write_record(folder, *record); !written)
        sys::diagnostic("launcher update: ", written.error().text());
    run_step(options, WatchStep::Restoring);
    if (auto restored = platform::restore(*record); !restored) {
        sys::diagnostic("launcher update: ", restored.error().text());
        return std::nullopt;
    }
    sys::diagnostic(restored_text(record->next_version));
    run_step(options, WatchStep::Restarting);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    restart_kept(*record, arguments);
    return std::nullopt;
}

} // namespace lumbrin::updater::rollback
