// The command surface: every name in the command table (lib/command_table.hpp) matched
// exactly, each call run on a worker thread of its own. Only the two locks ever make one call
// wait for another. The router knows nothing of windows: events leave through an EventSink, the
// browser is opened through an Opener and the launcher's own update comes from a SelfUpdater,
// all given by whoever hosts the router.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/updater.hpp"

namespace lumbrin::lib {

// Receives the events calls send while they run ("update-progress", "updater-progress").
// Called from worker threads; implementations hand the payload over to wherever it must go and
// return quickly.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // `payload_json` is compact JSON, e.g. {"downloaded":65536,"total":null}.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // A piece of a download whose size the receiver adds up: a sink that coalesces may sum
    // several into one event. By default each is its own event with chunk_payload(length).
    virtual void emit_chunk(std::string_view event, std::uint64_t length);
};

// The payload of one piece of the launcher's own download:
// {"event":"Progress","data":{"chunkLength":n}}.
std::string chunk_payload(std::uint64_t length);

// Opens an address in the system browser, or a folder of the launcher's in the file manager.
// Returns the failure's description on error.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // By default a host has no file manager: "this launcher cannot open folders here".
    virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder);
};

// The launcher's own update as the host's build provides it. Failures are one line of text.
class SelfUpdater {
  public:
    virtual ~SelfUpdater() = default;
    virtual std::expected<std::optional<updater::Offer>, std::string> check() = 0;
    virtual std::expected<void, std::string>
    download_and_install(const updater::Offer& offer, const updater::Progress& progress) = 0;
};

// A call's outcome: the JSON text of the result, or the one line of error text.
using CallResult = std::expected<std::string, std::string>;

// The router's answer to a name it does not have.
std::string unknown_command(std::string_view name);

class Router {
  public:
    // What the router borrows; all must outlive it. Without a SelfUpdater the launcher's own
    // update is refused with "this launcher cannot update itself here".
    Router(EventSink& events, Opener& opener, SelfUpdater* self_updater = nullptr);
    // Waits for the calls still running (see wait_idle), unless they were abandoned.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Whether `name` can be called (exact, case-sensitive).
    static bool is_callable(std::string_view name);
    // Every callable name, in the table's order.
    static std::vector<std::string_view> callable_names();

    // Starts the call on a worker thread of its own and returns at once; `done` runs on that
    // worker with the result. `args_json` is the argument object's JSON text. An unknown name
    // or an argument object the command's descriptor refuses (a missing "code", a number where
    // a text belongs) is answered (through `done`) with the router's own error without running
    // the command.
    void call(std::string name, std::string args_json, std::function<void(CallResult)> done);

    // Runs the call on the calling thread and returns its result.
    CallResult call_sync(std::string_view name, std::string_view args_json);

    // Stops every cancellable call running now, as a call of `cancel` does; each of them
    // answers for itself.
    void cancel_all();

    // Blocks until every call started with `call` has finished.
    void wait_idle();

    // For a host that ends the process with calls in flight (closing the window abandons a
    // sign-in still waiting for the browser): the calls running now finish on their own
    // threads, which keep the router's state and `borrowed` (what the router was lent) until
    // the last of them ends, and the router may be destroyed at once. Nothing else may be
    // called on the router afterwards.
    void abandon_running_calls(std::shared_ptr<const void> borrowed);

    struct State;

  private:
    // Shared with the call threads, which may outlive a call to wait_idle by a few
    // instructions.
    std::shared_ptr<State> m_state;
};

} // namespace lumbrin::lib
