// The command surface: the seven commands the page (or the command line) may call, matched by
// exact name, each run on a worker thread of its own. Only the two locks ever make one call
// wait for another. The router knows nothing of windows: events leave through an EventSink,
// the browser is opened through an Opener, both given by whoever hosts the router.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumbrin::lib {

// Receives the events commands send while they run ("update-progress"). Called from worker
// threads; implementations hand the payload over to wherever it must go and return quickly.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // `payload_json` is compact JSON, e.g. {"downloaded":65536,"total":null}.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Opens an address in the system browser. Returns the failure's description on error.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// A call's outcome: the JSON text of the result, or the one line of error text.
using CallResult = std::expected<std::string, std::string>;

class Router {
  public:
    // `events` and `opener` must outlive the router.
    Router(EventSink& events, Opener& opener);
    // Waits for the calls still running (see wait_idle). A host that ends the process with
    // calls in flight (closing the window abandons them) exits without destroying the router.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Whether `name` is one of the seven commands (exact, case-sensitive).
    static bool is_command(std::string_view name);

    // Starts the call on a worker thread of its own and returns at once; `done` runs on that
    // worker with the result. `args_json` is the argument object's JSON text. An unknown name
    // or a missing or non-string "code"/"name" argument is answered (through `done`) with the
    // router's own error without running the command.
    void call(std::string name, std::string args_json, std::function<void(CallResult)> done);

    // Runs the call on the calling thread and returns its result.
    CallResult call_sync(std::string_view name, std::string_view args_json);

    // Blocks until every call started with `call` has finished.
    void wait_idle();

  private:
    struct State;
    // Shared with the call threads, which may outlive a call to wait_idle by a few
    // instructions.
    std::shared_ptr<State> m_state;
};

} // namespace lumbrin::lib
