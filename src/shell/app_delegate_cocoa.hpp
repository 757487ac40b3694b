// The macOS application's delegate: how the launcher's one run of -[NSApplication run] ends.
// Nothing here can fail.
#pragma once

#import <Cocoa/Cocoa.h>

// The delegate of the application and of the main window. Closing the window or choosing Quit
// ends the run loop, never the process: run_window returns and main unwinds.
@interface LumbrinAppDelegate : NSObject <NSApplicationDelegate, NSWindowDelegate>
@end

namespace lumbrin::shell {

// Ends -[NSApplication run] so that it returns to its caller, from any event handler of the
// main thread.
void stop_run_loop();

} // namespace lumbrin::shell
