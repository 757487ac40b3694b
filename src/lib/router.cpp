#include "lib/router.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/call_arguments.hpp"
#include "lib/call_context.hpp"
#include "lib/call_environment.hpp"
#include "lib/cancellable_calls.hpp"
#include "lib/command_table.hpp"
#include "lib/self_update.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

namespace {

// Lent to the call by the router's state, for as long as the call runs.
struct Lent {
    EventSink& events;
    Opener& opener;
    SelfUpdater* self_updater;
    SelfUpdate& self_update;
    CancellableCalls& cancellable;
};

// The one place a command's error becomes the line the page shows: a stopped call says what
// was stopped.
std::string line_of(const CommandDescriptor& command, const CommandError& error) {
    if (error.kind() == CommandError::Kind::Cancelled && !command.cancelled.empty())
        return std::string(command.cancelled);
    return error.text();
}

CallResult run_with_stop(const CommandDescriptor& command, Lent lent, const CallArguments& args,
                         sys::StopToken stop) {
    CallEnvironment env(lent.events, stop);
    CallContext context{
        env, args, lent.opener, lent.self_updater, lent.self_update, lent.cancellable};
    auto result = command.run(context);
    if (!result)
        return std::unexpected(line_of(command, result.error()));
    return std::move(*result);
}

CallResult run_body(const CommandDescriptor& command, Lent lent, const CallArguments& args) {
    if (command.cancellable == Cancellable::No)
        return run_with_stop(command, lent, args, {});
    // Registered before the command starts: cancelling one that still waits for its lock means
    // it never starts.
    auto running = lent.cancellable.start();
    return run_with_stop(command, lent, args, running.token());
}

// "command update failed after 2.031 s: the gate returned HTTP 503".
void log_outcome(const CommandDescriptor& command, std::chrono::steady_clock::duration took,
                 const CallResult& result) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld s", static_cast<long long>(millis / 1000),
                  static_cast<long long>(millis % 1000));
    std::string line = "command " + std::string(command.name);
    if (result)
        line += " succeeded after " + std::string(seconds);
    else
        line += " failed after " + std::string(seconds) + ": " + result.error();
    sys::log_line(line);
}

// The router's own refusals, given before any command body runs.
CallResult run_command(Lent lent, std::string_view name, std::string_view args_json) {
    const CommandDescriptor* command = find_command(name);
    if (command == nullptr)
        return std::unexpected(unknown_command(name));
    auto args = CallArguments::read(name, command->arguments, args_json);
    if (!args)
        return std::unexpected(std::move(args).error());

    // The log names the command and how it ended, never its arguments (an invite code).
    sys::log_line("command " + std::string(command->name) + " started");
    const auto started = std::chrono::steady_clock::now();
    CallResult result;
    try {
        result = run_body(*command, lent, *args);
    } catch (const std::exception& error) {
        result = std::unexpected("command " + std::string(name) +
                                 " stopped unexpectedly: " + error.what());
    }
    log_outcome(*command, std::chrono::steady_clock::now() - started, result);
    return result;
}

} // namespace

struct Router::State {
    EventSink& events;
    Opener& opener;
    SelfUpdater* self_updater;
    SelfUpdate self_update;
    CancellableCalls cancellable;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    // Every call's thread until it is joined; finished ones are joined on the next call or
    // in wait_idle, so a long-running host keeps no dead threads and a process that ends
    // after wait_idle leaves no thread behind.
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread::id> finished;
    bool abandoned = false;
    std::shared_ptr<const void> borrowed;

    Lent lent() { return {events, opener, self_updater, self_update, cancellable}; }

    void join_finished() {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            for (auto id : finished) {
                auto found = threads.find(id);
                if (found == threads.end())
                    continue;
                done.push_back(std::move(found->second));
                threads.erase(found);
            }
            finished.clear();
        }
        for (auto& thread : done)
            thread.join();
    }
};

void EventSink::emit_chunk(std::string_view event, std::uint64_t length) {
    emit(event, chunk_payload(length));
}

std::expected<void, std::string> Opener::open_folder(const std::filesystem::path&) {
    return std::unexpected(std::string("this launcher cannot open folders here"));
}

std::string chunk_payload(std::uint64_t length) {
    return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(length) + "}}";
}

std::string unknown_command(std::string_view name) {
    return "unknown command \"" + std::string(name) + "\"";
}

Router::Router(EventSink& events, Opener& opener, SelfUpdater* self_updater)
    : m_state(std::make_shared<State>(events, opener, self_updater)) {}

Router::~Router() {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->abandoned)
            return;
    }
    wait_idle();
}

bool Router::is_callable(std::string_view name) {
    return find_command(name) != nullptr;
}

void Router::call(std::string name, std::string args_json, std::function<void(CallResult)> done) {
    auto state = m_state;
    state->join_finished();
    std::unique_lock lock(state->mutex);
    // One thread per call, never a fixed pool: a call blocked on the network, the browser or
    // OpLock must never hold back another one. The lock is held until the thread is
    // registered, so that its end cannot be recorded before its start.
    try {
        std::thread thread(
            [state, name = std::move(name), args = std::move(args_json), done]() mutable {
                done(run_command(state->lent(), name, args));
                std::lock_guard lock(state->mutex);
                state->finished.push_back(std::this_thread::get_id());
                if (--state->running == 0)
                    state->idle.notify_all();
            });
        ++state->running;
        auto id = thread.get_id();
        state->threads.emplace(id, std::move(thread));
    } catch (const std::system_error& error) {
        lock.unlock();
        done(std::unexpected(std::string("could not start the command: ") + error.what()));
    }
}

std::vector<std::string_view> Router::callable_names() {
    std::vector<std::string_view> names;
    for (const auto& command : command_table())
        names.push_back(command.name);
    return names;
}

CallResult Router::call_sync(std::string_view name, std::string_view args_json) {
    return run_command(m_state->lent(), name, args_json);
}

void Router::cancel_all() {
    m_state->cancellable.cancel_all();
}

void Router::wait_idle() {
    {
        std::unique_lock lock(m_state->mutex);
        m_state->idle.wait(lock, [&] { return m_state->running == 0; });
    }
    m_state->join_finished();
}

void Router::abandon_running_calls(std::shared_ptr<const void> borrowed) {
    m_state->join_finished();
    std::lock_guard lock(m_state->mutex);
    for (auto& [id, thread] : m_state->threads)
        thread.detach();
    m_state->threads.clear();
    m_state->abandoned = true;
    // Released with the state, when the last running call lets go of it.
    if (m_state->running > 0)
        m_state->borrowed = std::move(borrowed);
}

} // namespace lumbrin::lib
