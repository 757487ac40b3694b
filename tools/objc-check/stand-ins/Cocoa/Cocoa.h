// <Cocoa/Cocoa.h> is Foundation and AppKit: the two with their additions for the check.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
