#include "shell/events.hpp"

#include <algorithm>

#include "lib/router.hpp"

namespace lumbrin::shell {

std::shared_ptr<EventQueue> EventQueue::create(std::shared_ptr<Host> host, Watcher watcher) {
    return std::shared_ptr<EventQueue>(new EventQueue(std::move(host), std::move(watcher)));
}

void EventQueue::emit(std::string name, std::string payload_json) {
    push({std::move(name), Merge::None, std::move(payload_json), 0});
}

void EventQueue::emit_latest(std::string name, std::string payload_json) {
    push({std::move(name), Merge::Latest, std::move(payload_json), 0});
}

void EventQueue::emit_chunk(std::string name, std::uint64_t chunk_length) {
    push({std::move(name), Merge::Sum, {}, chunk_length});
}

std::size_t EventQueue::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void EventQueue::push(Event event) {
    {
        std::lock_guard lock(m_mutex);
        // Only the last waiting event of the same name may absorb this one: anything of that
        // name queued after it (a "Finished" after "Progress") keeps its place in the order.
        auto same = std::find_if(m_queue.rbegin(), m_queue.rend(),
                                 [&](const Event& queued) { return queued.name == event.name; });
        if (same != m_queue.rend() && event.merge != Merge::None && same->merge == event.merge) {
            if (event.merge == Merge::Sum)
                same->chunk_sum += event.chunk_sum;
            else
                same->payload_json = std::move(event.payload_json);
            return;
        }
        m_queue.push_back(std::move(event));
        if (m_busy)
            return;
        m_busy = true;
    }
    m_host->dispatch([self = shared_from_this()] { self->deliver_next(); });
}

void EventQueue::deliver_next() {
    Event event;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            m_busy = false;
            return;
        }
        event = std::move(m_queue.front());
        m_queue.pop_front();
    }
    if (event.merge == Merge::Sum)
        event.payload_json = lib::chunk_payload(event.chunk_sum);
    if (m_watcher)
        m_watcher(event.name, event.payload_json);
    // The next event waits until the page has run this one, so evaluations never pile up in
    // the web process; payloads that arrive meanwhile merge in the queue.
    m_host->deliver_event(event.name, event.payload_json,
                          [self = shared_from_this()] { self->deliver_next(); });
}

} // namespace lumbrin::shell
