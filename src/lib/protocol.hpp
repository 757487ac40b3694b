// The bridge protocol, one implementation for both of its carriers: the window's page posts a
// request to the message handler and WebKit carries the answer back, and the command line's
// `bridge` mode reads one request per line and writes one answer (or event) per line.
//
//   request  {"id": any, "cmd": "<name>", "args": {…}}   ("id" only where lines carry it;
//                                                         "args" may be missing or null)
//   answer   {"id": …, "ok": true, "value": …} or {"id": …, "ok": false, "error": "<text>"}
//   event    {"event": "<name>", "payload": …}
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/router.hpp"

namespace lumbrin::lib {

struct Request {
    // null when the request has none (or is too broken to have one).
    nlohmann::json id;
    std::string cmd;
    // The argument object's compact JSON text; "{}" when the request has none.
    std::string args_json;
};

// A request that cannot be run, with the id to answer it under when it had one.
struct Refusal {
    nlohmann::json id;
    std::string text;
};

// Reads one request. Its name is not looked up here: that is the router's (or the window's).
std::expected<Request, Refusal> read_request(std::string_view message_json);

// One answer line for `id`, compact.
std::string answer_line(const nlohmann::json& id, const CallResult& result);

// One event line, compact; `payload_json` is compact JSON already.
std::string event_line(std::string_view event, std::string_view payload_json);

} // namespace lumbrin::lib
