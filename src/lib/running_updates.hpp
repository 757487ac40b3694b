// The updates running now, each with the stop source of the token it was given, so that
// `cancel_update` can stop them from another call. An update still waiting for OpLock counts:
// cancelling it means it never starts.
#pragma once

#include <list>
#include <mutex>
#include <stop_token>

namespace lumbrin::lib {

class RunningUpdates {
  public:
    // One update's registration, removed when it ends.
    class Entry {
      public:
        Entry(RunningUpdates& owner, std::list<std::stop_source>::iterator source)
            : m_owner(owner), m_source(source) {}
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        std::stop_token token() const { return m_source->get_token(); }

      private:
        RunningUpdates& m_owner;
        std::list<std::stop_source>::iterator m_source;
    };

    Entry start();
    // Requests a stop of every update registered now; the updates answer for themselves.
    void cancel_all();

  private:
    std::mutex m_mutex;
    std::list<std::stop_source> m_sources;
};

} // namespace lumbrin::lib
