// The system's notification service as the window uses it (system_notices_gtk.cpp: GLib's
// GNotification; system_notices_cocoa.mm: UserNotifications). Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "shell/notice.hpp"

namespace lumbrin::shell {

class SystemNotices {
  public:
    // `bring_forward` runs when the player opens one of the launcher's notices and the system
    // leaves it to the launcher to show itself.
    explicit SystemNotices(std::function<void()> bring_forward);
    ~SystemNotices();
    SystemNotices(const SystemNotices&) = delete;
    SystemNotices& operator=(const SystemNotices&) = delete;

    // Hands `notice` to the system. Without a service, or when the player has refused the
    // launcher's notices, nothing is shown; a missing service is said once on standard error.
    void post(const Notice& notice);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace lumbrin::shell
