#include "lib/event_relay.hpp"

#include <mutex>

namespace lumbrin::lib {

EventRelay::Route::Route(Route&& other) noexcept
    : m_relay(other.m_relay), m_receiver(other.m_receiver) {
    other.m_relay = nullptr;
}

EventRelay::Route::~Route() {
    if (m_relay == nullptr)
        return;
    std::unique_lock lock(m_relay->m_mutex);
    // A route replaced by a later one leaves the later receiver attached.
    if (m_relay->m_receiver == m_receiver)
        m_relay->m_receiver = nullptr;
}

EventRelay::Route EventRelay::attach(EventSink& receiver) {
    std::unique_lock lock(m_mutex);
    m_receiver = &receiver;
    return Route(*this, receiver);
}

// Shared: calls on several workers hand their events over at once, as they did straight to
// the receiver.
void EventRelay::emit(std::string_view event, std::string payload_json) {
    std::shared_lock lock(m_mutex);
    if (m_receiver != nullptr)
        m_receiver->emit(event, std::move(payload_json));
}

void EventRelay::emit_chunk(std::string_view event, std::uint64_t length) {
    std::shared_lock lock(m_mutex);
    if (m_receiver != nullptr)
        m_receiver->emit_chunk(event, length);
}

} // namespace lumbrin::lib
