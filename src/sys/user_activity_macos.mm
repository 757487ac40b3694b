#if !defined(__APPLE__)
#error "user_activity_macos.mm is the macOS user activity; Linux builds user_activity_linux.cpp"
#endif

#include "sys/user_activity.hpp"

#import <Foundation/Foundation.h>

namespace lumbrin::sys {

// NSActivityUserInitiated keeps App Nap away from the process and, as it includes
// NSActivityIdleSystemSleepDisabled, the Mac from idle sleep; the display may still sleep.
UserActivity::UserActivity(const char* reason) {
    @autoreleasepool {
        NSString* text = [NSString stringWithUTF8String:reason];
        id<NSObject> activity =
            [NSProcessInfo.processInfo beginActivityWithOptions:NSActivityUserInitiated
                                                         reason:text ? text : @"update"];
        m_token = (__bridge_retained void*)activity;
    }
}

UserActivity::~UserActivity() {
    if (!m_token)
        return;
    @autoreleasepool {
        id<NSObject> activity = (__bridge_transfer id<NSObject>)m_token;
        [NSProcessInfo.processInfo endActivity:activity];
    }
}

} // namespace lumbrin::sys
