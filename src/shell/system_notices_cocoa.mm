// The system's notifications on macOS: UserNotifications. Mirrors system_notices_gtk.cpp;
// compiled only on Apple platforms (Objective-C++ with ARC).
#if !defined(__APPLE__)
#error "system_notices_cocoa.mm is for macOS; Linux builds system_notices_gtk.cpp"
#endif

#include "shell/system_notices.hpp"

#include <atomic>
#include <string>

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include "lumbrin/config.hpp"
#include "shell/text_cocoa.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::shell {

struct SystemNotices::State {
    // Opening a notice activates the application on macOS without the launcher's help.
    std::function<void()> bring_forward;
    // The centre's failures arrive on a queue of its own, each time; said once.
    std::atomic<bool> failure_said = false;
};

SystemNotices::SystemNotices(std::function<void()> bring_forward)
    : m_state(std::make_unique<State>()) {
    m_state->bring_forward = std::move(bring_forward);
}

SystemNotices::~SystemNotices() = default;

void SystemNotices::post(const Notice& notice) {
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = ns(notice.title);
    content.body = ns(notice.body);
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:ns(notice.id)
                                                                          content:content
                                                                          trigger:nil];
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    // The system asks the player the first time only and answers later requests with the
    // choice made then: a refusal is respected, and changed only in System Settings.
    // The state outlives the blocks: the host that owns it lives until the process ends.
    State* state = m_state.get();
    [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert | UNAuthorizationOptionSound
                          completionHandler:^(BOOL granted, NSError* error) {
                            if (error && !state->failure_said.exchange(true))
                                sys::diagnostic(std::string(config::product_name) +
                                                    ": system notifications are unavailable: ",
                                                utf8(error.localizedDescription));
                            if (!granted)
                                return;
                            [center addNotificationRequest:request withCompletionHandler:nil];
                          }];
}

} // namespace lumbrin::shell
