// What the launcher's process holds from the first line of main to its last: the HTTP client's
// process-wide set-up, the diagnostics sink with the launcher's log file (lib/logs.hpp), and
// the one router with what it borrows (the
// system's browser, the linked updater, the relay of its events). main makes one before
// anything else, in the window and on the command line alike; the order of the set-up is this
// object's, not main's.
#pragma once

#include <memory>

#include "lib/event_relay.hpp"
#include "lib/router.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

class Process {
  public:
    // Sets up curl's global state before any thread exists, as libcurl asks, then the sink and
    // the router. Ends the process when curl cannot be set up (http::initialise).
    Process();
    // Waits for nothing: calls still running when the process ends (closing the window
    // abandons them) keep what the router lent them until they finish or the process ends.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    Router& router();
    // Where the router's events go: attach the receiver of the mode that runs (the page, the
    // command line's progress bar, bridge lines) for as long as it can receive them.
    EventRelay& events();

  private:
    struct Lent;

    sys::DiagnosticsSink m_diagnostics;
    std::shared_ptr<Lent> m_lent;
    std::unique_ptr<Router> m_router;
};

} // namespace lumbrin::lib
