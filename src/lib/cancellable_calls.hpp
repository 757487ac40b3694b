// The cancellable calls running now (the commands their descriptors mark cancellable), each
// with the stop source of the token it was given, so that `cancel` can stop them from
// another call. A call still waiting for its lock counts: cancelling it means it never starts.
#pragma once

#include "sys/stop.hpp"

#include <list>
#include <mutex>

namespace lumbrin::lib {

class CancellableCalls {
  public:
    // One call's registration, removed when it ends.
    class Entry {
      public:
        Entry(CancellableCalls& owner, std::list<sys::StopSource>::iterator source)
            : m_owner(owner), m_source(source) {}
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        sys::StopToken token() const { return m_source->token(); }

      private:
        CancellableCalls& m_owner;
        std::list<sys::StopSource>::iterator m_source;
    };

    Entry start();
    // Requests a stop of every call registered now; the calls answer for themselves.
    void cancel_all();

  private:
    std::mutex m_mutex;
    std::list<sys::StopSource> m_sources;
};

} // namespace lumbrin::lib
