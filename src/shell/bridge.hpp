// The page's calls into the launcher. The page posts a request of the bridge protocol
// ({cmd, args}, lib/protocol.hpp) to the message handler "lumbrin" and awaits the reply: the
// result as JSON, or a rejection whose message is the one line of error text. Only the
// launcher's own page may call, and only what the router can call plus the two things that are
// the window's own: the message dialog and the process restart. Everything else, the opener
// included, is refused here.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/host.hpp"

namespace lumbrin::shell {

// The handler name the page posts to: window.webkit.messageHandlers.lumbrin.
inline constexpr std::string_view message_handler = "lumbrin";

// What the page may call, besides nothing: anything the router can call, and the window's own.
enum class Capability { Router, DialogMessage, ProcessRestart };

// The capability of an exact (case-sensitive) name, or none when the page may not call it.
std::optional<Capability> capability(std::string_view cmd);

// Whether `uri` belongs to `origin` ("app://localhost"): the origin itself or a path under it.
bool is_same_origin(std::string_view uri, std::string_view origin);

// Starts a call of the router's and returns at once; `done` may run on any thread.
using CommandService =
    std::function<void(std::string name, std::string args_json,
                       std::function<void(std::expected<std::string, std::string>)> done)>;

// What the bridge calls to get work done.
struct Services {
    CommandService command;
    // Replaces the process with a new start of the launcher; returns only on failure, with
    // the failure's description.
    std::function<std::string()> restart;
};

class Bridge {
  public:
    // Calls are accepted only from pages under `origin`.
    static std::shared_ptr<Bridge> create(std::shared_ptr<Host> host, Services services,
                                          std::string origin);

    // On the main thread: one message from the page showing `page_uri`. The reply is answered
    // later on the main thread, or at once when the call is refused.
    void receive(std::string_view page_uri, std::string_view message_json,
                 std::shared_ptr<Reply> reply);

  private:
    Bridge(std::shared_ptr<Host> host, Services services, std::string origin)
        : m_host(std::move(host)), m_services(std::move(services)), m_origin(std::move(origin)) {}

    void answer(std::shared_ptr<Reply> reply, std::expected<std::string, std::string> result);
    void show_message(const std::string& args_json, std::shared_ptr<Reply> reply);
    void restart(std::shared_ptr<Reply> reply);

    std::shared_ptr<Host> m_host;
    Services m_services;
    std::string m_origin;
    std::weak_ptr<Bridge> m_self;
};

} // namespace lumbrin::shell
