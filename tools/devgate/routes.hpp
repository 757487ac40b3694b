// The gate's HTTP side as its parts share it: reply helpers and the routes each part serves.
// Every route runs under the state's lock, taken once per request by the dispatcher.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "devgate/state.hpp"

namespace lumbrin::devgate {

void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// A refusal: {"error": text}.
void reply_error(httplib::Response& res, int status, std::string_view text);
// The request's JSON body when it is an object holding each of `names` as a string; nothing
// for any other body (the caller answers 400).
std::optional<nlohmann::json> body_with_strings(const httplib::Request& req,
                                                std::initializer_list<const char*> names);
// The token of "Authorization: Bearer <token>", if the request carries one.
std::optional<std::string> bearer(const httplib::Request& req);

// Each answers the requests to its own paths and says whether the request was one of them.
// Sign-in, sessions and the player record: /me, /me/name, /invite/redeem, /auth/*.
bool serve_accounts(DevGate::State& state, const httplib::Request& req, httplib::Response& res);
// What the gate says about its builds: /manifest and the download grant at /download.
bool serve_manifest_and_grant(DevGate::State& state, const httplib::Request& req,
                              httplib::Response& res);
// The archives under /files/, with ranges, validators and the queued faults.
bool serve_files(DevGate::State& state, const httplib::Request& req, httplib::Response& res);

// A reply forced onto a path, delivered as it says (whole, chunked, cut off or stalled).
void deliver_forced(DevGate::State& state, httplib::Response& res, Reply reply);

} // namespace lumbrin::devgate
