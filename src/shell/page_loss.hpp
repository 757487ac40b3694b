// What the window does when the web content process under its page ends (a crash, or the
// system ending it for memory): it loads the page again, which starts a new process, but only a
// few times in a short while. A page that takes its process down each time it loads would
// otherwise be reloaded forever behind a window that never shows anything; past the budget the
// window tells the player and closes.
#pragma once

#include <chrono>
#include <deque>
#include <string_view>

#include "shell/host.hpp"

namespace lumbrin::shell {

class ReloadBudget {
  public:
    using Clock = std::chrono::steady_clock;
    // At most this many reloads within `period`; the oldest stops counting once it is older.
    static constexpr int reloads = 3;
    static constexpr std::chrono::seconds period{60};

    // Called each time the process has ended: whether the page may be loaded again. A refusal
    // is final (the window closes after it).
    bool allow_reload(Clock::time_point now = Clock::now());

  private:
    std::deque<Clock::time_point> m_reloads;
    bool m_spent = false;
};

// What the player is told, in the window's own dialog, once the budget is spent.
MessageDialog page_lost_dialog();

} // namespace lumbrin::shell
