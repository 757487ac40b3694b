// Events from the launcher to the page. Progress arrives far faster than the page can take it
// (one payload per 16 KiB frame, over 100,000 a second on loopback), so progress payloads
// coalesce: while one evaluation runs in the page, at most one newer payload of each progress
// event waits, and a newer one replaces it. The page therefore always ends on the latest count
// and the final count always arrives. Every other event is delivered once, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/host.hpp"

namespace lumbrin::shell {

class EventQueue : public std::enable_shared_from_this<EventQueue> {
  public:
    // Told on the main thread of each event as it goes to the page, payload as delivered.
    using Watcher = std::function<void(const std::string& name, const std::string& payload_json)>;

    static std::shared_ptr<EventQueue> create(std::shared_ptr<Host> host, Watcher watcher = {});

    // Delivered once, after every event emitted before it. Safe from any thread.
    void emit(std::string name, std::string payload_json);

    // A payload that supersedes the previous one of the same name (a running count), such as
    // "update-progress" {downloaded, total}.
    void emit_latest(std::string name, std::string payload_json);

    // A chunk of a download, delivered as lib::chunk_payload(n); chunks that wait together are
    // summed, so the page's running total stays right.
    void emit_chunk(std::string name, std::uint64_t chunk_length);

    // How many events wait for the main thread (not counting one being delivered).
    std::size_t waiting() const;

  private:
    enum class Merge { None, Latest, Sum };
    struct Event {
        std::string name;
        Merge merge = Merge::None;
        std::string payload_json;
        std::uint64_t chunk_sum = 0;
    };

    EventQueue(std::shared_ptr<Host> host, Watcher watcher)
        : m_host(std::move(host)), m_watcher(std::move(watcher)) {}
    void push(Event event);
    void deliver_next();

    std::shared_ptr<Host> m_host;
    Watcher m_watcher;
    mutable std::mutex m_mutex;
    std::deque<Event> m_queue;
    // An event is dispatched to the main thread or being evaluated by the page.
    bool m_busy = false;
};

} // namespace lumbrin::shell
