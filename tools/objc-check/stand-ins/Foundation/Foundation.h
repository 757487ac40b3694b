// GNUstep's <Foundation/Foundation.h>, then what Apple's Foundation has and GNUstep's lacks,
// for the sources the check compiles. Each addition is written from the Apple documentation
// page named beside it.
#pragma once

#include_next <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

// Apple's nil is a null pointer constant in C++ (so `error:nil` fits an NSError** parameter);
// GNUstep's is (id)0. developer.apple.com/documentation/objectivec/nil
#undef nil
#define nil nullptr

// developer.apple.com/documentation/foundation/nsurl/filesystemrepresentation
@interface NSURL (LumbrinCheckFoundation)
@property(readonly) const char* fileSystemRepresentation;
@end

// developer.apple.com/documentation/foundation/nsjsonreadingoptions/fragmentsallowed
enum : NSJSONReadingOptions { NSJSONReadingFragmentsAllowed = NSJSONReadingAllowFragments };

// developer.apple.com/documentation/foundation/nsurl/fileurlwithfilesystemrepresentation(_:isdirectory:relativeto:)
@interface NSURL (LumbrinCheckFileSystemURL)
+ (NSURL*)fileURLWithFileSystemRepresentation:(const char*)path
                                  isDirectory:(BOOL)isDirectory
                                relativeToURL:(NSURL*)baseURL;
@end

// developer.apple.com/documentation/foundation/nsurlvolumeavailablecapacityforimportantusagekey
extern NSString* const NSURLVolumeAvailableCapacityForImportantUsageKey;

// developer.apple.com/documentation/foundation/nsstring/stringbyfoldingwithoptions(_:locale:)
@interface NSString (LumbrinCheckFolding)
- (NSString*)stringByFoldingWithOptions:(NSStringCompareOptions)options locale:(NSLocale*)locale;
@end
