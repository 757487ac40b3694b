#include "lib/router.hpp"

#include <array>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/commands.hpp"
#include "lib/running_updates.hpp"
#include "lib/self_update.hpp"
#include "json/json.hpp"

namespace lumbrin::lib {

namespace {

struct Context {
    EventSink& events;
    Opener& opener;
    SelfUpdater* self_updater;
    SelfUpdate& self_update;
    RunningUpdates& updates;
};

using Handler = CallResult (*)(Context&, const std::string& text_argument);

struct Command {
    std::string_view name;
    // The one text argument the command takes from the argument object, if any.
    std::string_view text_argument;
    Handler run;
};

template<typename T> CallResult answer(const CommandResult<T>& result) {
    if (!result)
        return std::unexpected(result.error());
    if constexpr (std::is_void_v<T>)
        return std::string("null");
    else if constexpr (std::is_same_v<T, StatusReport>)
        return result->to_json().dump();
    else
        return result->dump();
}

// A host without the launcher's own update (a test, another embedding) says so.
CallResult no_self_updater() {
    return std::unexpected(std::string("this launcher cannot update itself here"));
}

// The one list of callable names. The page may call every one of them; the window adds only
// its own dialog and restart.
constexpr std::array<Command, 10> command_table{{
    {"get_status", "", [](Context&, const std::string&) { return answer(get_status()); }},
    {"sign_in", "", [](Context& c, const std::string&) { return answer(sign_in(c.opener)); }},
    {"sign_out", "", [](Context&, const std::string&) { return answer(sign_out()); }},
    {"redeem_invite", "code",
     [](Context&, const std::string& code) { return answer(redeem_invite(code)); }},
    {"change_name", "name",
     [](Context&, const std::string& name) { return answer(change_name(name)); }},
    {"update", "",
     [](Context& c, const std::string&) {
         auto running = c.updates.start();
         return answer(update(c.events, running.token()));
     }},
    {"play", "", [](Context&, const std::string&) { return answer(play()); }},
    {"updater.check", "",
     [](Context& c, const std::string&) {
         if (c.self_updater == nullptr)
             return no_self_updater();
         return c.self_update.check(*c.self_updater);
     }},
    {"updater.download_and_install", "",
     [](Context& c, const std::string&) {
         if (c.self_updater == nullptr)
             return no_self_updater();
         return c.self_update.download_and_install(*c.self_updater, c.events);
     }},
    // Answers at once; the update it stops answers for itself, with "update cancelled".
    {"cancel_update", "",
     [](Context& c, const std::string&) {
         c.updates.cancel_all();
         return CallResult("null");
     }},
}};

const Command* find_command(std::string_view name) {
    for (const auto& command : command_table) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// The router's own refusals, given before any command body runs.
CallResult run_command(Context& context, std::string_view name, std::string_view args_json) {
    const Command* command = find_command(name);
    if (command == nullptr)
        return std::unexpected(unknown_command(name));

    auto args = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
    if (!args)
        return std::unexpected("invalid arguments for command " + std::string(name) + ": " +
                               args.error().text());
    if (!args->is_object())
        return std::unexpected("invalid arguments for command " + std::string(name) +
                               ": expected a JSON object, got " +
                               std::string(json::type_name(*args)));

    std::string text_argument;
    if (!command->text_argument.empty()) {
        auto key = std::string(command->text_argument);
        auto member = args->find(key);
        if (member == args->end())
            return std::unexpected("command " + std::string(name) + " is missing its \"" + key +
                                   "\" argument");
        if (!member->is_string())
            return std::unexpected("command " + std::string(name) + " expects \"" + key +
                                   "\" as a string, not " + std::string(json::type_name(*member)));
        text_argument = member->get<std::string>();
    }

    try {
        return command->run(context, text_argument);
    } catch (const std::exception& error) {
        return std::unexpected("command " + std::string(name) +
                               " stopped unexpectedly: " + error.what());
    }
}

} // namespace

struct Router::State {
    EventSink& events;
    Opener& opener;
    SelfUpdater* self_updater;
    SelfUpdate self_update;
    RunningUpdates updates;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    // Every call's thread until it is joined; finished ones are joined on the next call or
    // in wait_idle, so a long-running host keeps no dead threads and a process that ends
    // after wait_idle leaves no thread behind.
    std::map<std::thread::id, std::thread> threads;
    std::vector<std::thread::id> finished;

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

std::string chunk_payload(std::uint64_t length) {
    return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(length) + "}}";
}

std::string unknown_command(std::string_view name) {
    return "unknown command \"" + std::string(name) + "\"";
}

Router::Router(EventSink& events, Opener& opener, SelfUpdater* self_updater)
    : m_state(std::make_shared<State>(events, opener, self_updater)) {}

Router::~Router() {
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
                Context context{state->events, state->opener, state->self_updater,
                                state->self_update, state->updates};
                done(run_command(context, name, args));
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
    for (const auto& command : command_table)
        names.push_back(command.name);
    return names;
}

CallResult Router::call_sync(std::string_view name, std::string_view args_json) {
    Context context{m_state->events, m_state->opener, m_state->self_updater, m_state->self_update,
                    m_state->updates};
    return run_command(context, name, args_json);
}

void Router::wait_idle() {
    {
        std::unique_lock lock(m_state->mutex);
        m_state->idle.wait(lock, [&] { return m_state->running == 0; });
    }
    m_state->join_finished();
}

} // namespace lumbrin::lib
