// The router's events on their way to whoever shows them now: the process makes its router
// before it knows whether a window or the command line will run, and a call abandoned by a
// closed window may still send an event after its receiver is gone.
#pragma once

#include <shared_mutex>

#include "lib/router.hpp"

namespace lumbrin::lib {

// An EventSink that hands every event to the receiver attached now, or drops it when there is
// none. Safe from any thread.
class EventRelay final : public EventSink {
  public:
    // The attachment of one receiver; the relay drops events again once it ends. An event being
    // handed over when it ends is finished first, so the receiver may be destroyed right after.
    class [[nodiscard]] Route {
      public:
        Route(Route&& other) noexcept;
        Route& operator=(Route&&) = delete;
        ~Route();

      private:
        friend class EventRelay;
        Route(EventRelay& relay, EventSink& receiver) : m_relay(&relay), m_receiver(&receiver) {}
        EventRelay* m_relay;
        EventSink* m_receiver;
    };

    // Sends every event to `receiver` until the route ends; a receiver attached before is
    // replaced.
    Route attach(EventSink& receiver);

    void emit(std::string_view event, std::string payload_json) override;
    void emit_chunk(std::string_view event, std::uint64_t length) override;

  private:
    std::shared_mutex m_mutex;
    EventSink* m_receiver = nullptr;
};

} // namespace lumbrin::lib
