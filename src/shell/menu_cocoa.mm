// The macOS menu bar; the Linux window has none.
#if !defined(__APPLE__)
#error "menu_cocoa.mm is the macOS menu bar; Linux has none"
#endif

#include "shell/menu_cocoa.hpp"

#include "lumbrin/config.hpp"
#include "shell/text_cocoa.hpp"

namespace lumbrin::shell {
namespace {

NSMenuItem* add_item(NSMenu* menu, NSString* title, SEL action, NSString* key,
                     NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:title action:action keyEquivalent:key];
    item.keyEquivalentModifierMask = modifiers;
    [menu addItem:item];
    return item;
}

NSMenu* submenu(NSMenu* bar, NSString* title) {
    NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
    NSMenuItem* item = [[NSMenuItem alloc] init];
    item.submenu = menu;
    [bar addItem:item];
    return menu;
}

} // namespace

NSMenu* default_menu(NSApplication* application) {
    NSString* name = ns(config::product_name);
    NSMenu* bar = [[NSMenu alloc] init];

    NSMenu* app = submenu(bar, name);
    add_item(app, [@"About " stringByAppendingString:name],
             @selector(orderFrontStandardAboutPanel:), @"", 0);
    [app addItem:[NSMenuItem separatorItem]];
    add_item(app, [@"Hide " stringByAppendingString:name], @selector(hide:), @"h");
    add_item(app, @"Hide Others", @selector(hideOtherApplications:), @"h",
             NSEventModifierFlagCommand | NSEventModifierFlagOption);
    add_item(app, @"Show All", @selector(unhideAllApplications:), @"", 0);
    [app addItem:[NSMenuItem separatorItem]];
    add_item(app, [@"Quit " stringByAppendingString:name], @selector(quit:), @"q");

    NSMenu* edit = submenu(bar, @"Edit");
    add_item(edit, @"Undo", @selector(undo:), @"z");
    add_item(edit, @"Redo", @selector(redo:), @"Z");
    [edit addItem:[NSMenuItem separatorItem]];
    add_item(edit, @"Cut", @selector(cut:), @"x");
    add_item(edit, @"Copy", @selector(copy:), @"c");
    add_item(edit, @"Paste", @selector(paste:), @"v");
    add_item(edit, @"Select All", @selector(selectAll:), @"a");

    NSMenu* window = submenu(bar, @"Window");
    add_item(window, @"Minimize", @selector(performMiniaturize:), @"m");
    add_item(window, @"Close", @selector(performClose:), @"w");
    // AppKit lists the open windows below these items.
    application.windowsMenu = window;
    return bar;
}

} // namespace lumbrin::shell
