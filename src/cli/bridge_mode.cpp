/*
 * Serves the launcher's calls to another program over standard input and output: each line read
 * becomes a router call, and answers and events go out as lines of JSON in the order they arise,
 * not the order of the requests.
 */
#include <iostream>

#include "cli/modes.hpp"
#include "cli/output.hpp"
#include "lib/protocol.hpp"

namespace lumbrin::cli {

namespace {

class BridgeEvents final : public lib::EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        out_lines().write_json(lib::event_line(event, payload_json));
    }
};

} // namespace

int run_bridge(lib::Process& process) {
    BridgeEvents events;
    auto route = process.events().attach(events);
    lib::Router& router = process.router();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto request = lib::read_request(line);
        if (!request) {
            out_lines().write_json(
                lib::answer_line(request.error().id, std::unexpected(request.error().text)));
            continue;
        }
        // The id is copied into the callback because request is gone once the loop takes the next
        // line, while the call may still be running.
        router.call(std::move(request->cmd), std::move(request->args_json),
                    [id = request->id](lib::CallResult result) {
                        out_lines().write_json(lib::answer_line(id, result));
                    });
    }
    // Calls may outlive the input, and they emit through the local events; the wait must come
    // before the route and the sink are destroyed.
    router.wait_idle();
    return exit_ok;
}

} // namespace lumbrin::cli
