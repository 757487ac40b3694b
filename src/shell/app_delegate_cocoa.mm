// The application's delegate on macOS; the Linux window ends its loop in window_gtk.cpp.
#if !defined(__APPLE__)
#error "app_delegate_cocoa.mm is the macOS application delegate; Linux builds window_gtk.cpp"
#endif

#include "shell/app_delegate_cocoa.hpp"

namespace lumbrin::shell {

// Ends -[NSApplication run] so that it returns to run_window and main unwinds, as the GTK loop
// does. terminate: would call exit() inside -run instead: the process's owner would never
// abandon its running calls, and static objects would be destroyed while workers may still use
// them. stop: takes effect once the loop has handled an event, so one is posted for it.
void stop_run_loop() {
    [NSApp stop:nil];
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
}

} // namespace lumbrin::shell

@implementation LumbrinAppDelegate
// Closing the one window ends the launcher, by stopping the loop (stop_run_loop), never through
// terminate:.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)app {
    return NO;
}

- (void)windowWillClose:(NSNotification*)notification {
    lumbrin::shell::stop_run_loop();
}

// The Quit command (Command-Q) ends the launcher the same way.
- (void)quit:(id)sender {
    lumbrin::shell::stop_run_loop();
}

// The window keeps no state worth restoring, but AppKit asks every application that does not
// answer this to opt in: with YES, restorable state is coded securely (NSSecureCoding).
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
    return YES;
}
@end
