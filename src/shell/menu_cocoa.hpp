// The macOS menu bar. Building it cannot fail.
#pragma once

#import <Cocoa/Cocoa.h>

namespace lumbrin::shell {

// The standard application, Edit and Window menus, so the usual commands and shortcuts work;
// the Window menu becomes `application`'s windowsMenu. Quit sends quit: along the responder
// chain, which the application's delegate (app_delegate_cocoa.hpp) answers.
NSMenu* default_menu(NSApplication* application);

} // namespace lumbrin::shell
