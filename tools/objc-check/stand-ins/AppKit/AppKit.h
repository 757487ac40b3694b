// GNUstep's <AppKit/AppKit.h>, then what Apple's AppKit has and GNUstep's lacks, for the
// sources the check compiles. Each addition is written from the Apple documentation page named
// beside it.
#pragma once

#include_next <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// developer.apple.com/documentation/appkit/nsalert/style: .warning, .informational, .critical
enum : NSAlertStyle {
    NSAlertStyleWarning = 0,
    NSAlertStyleInformational = 1,
    NSAlertStyleCritical = 2,
};

// developer.apple.com/documentation/appkit/nsevent/modifierflags: .option, .command
enum : NSEventModifierFlags {
    NSEventModifierFlagOption = 1 << 19,
    NSEventModifierFlagCommand = 1 << 20,
};

// developer.apple.com/documentation/appkit/nsevent/eventtype/applicationdefined (GNUstep keeps
// the older name, NSApplicationDefined, for the same value)
enum : NSEventType {
    NSEventTypeApplicationDefined = NSApplicationDefined,
};

// developer.apple.com/documentation/appkit/nsalert/beginsheetmodal(for:completionhandler:)
@interface NSAlert (LumbrinCheckAppKit)
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^)(NSModalResponse returnCode))handler;
@end

// developer.apple.com/documentation/appkit/nsapplication/setactivationpolicy(_:)
@interface NSApplication (LumbrinCheckAppKit)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// developer.apple.com/documentation/appkit/nsuserinterfaceitemidentification/identifier
// developer.apple.com/documentation/appkit/nsappearancecustomization/appearance
@interface NSWindow (LumbrinCheckAppKit)
@property(copy) NSString* identifier;
@property(strong) NSAppearance* appearance;
@end

// developer.apple.com/documentation/appkit/nsapplication/docktile
@interface NSApplication (LumbrinCheckDockTile)
@property(readonly, strong) NSDockTile* dockTile;
@end
