// Stand-in for <CoreFoundation/CoreFoundation.h>: the types and calls the launcher uses, each
// written from its page under developer.apple.com/documentation/corefoundation/ (named in the
// comment above it). Opaque types are declared as pointers to incomplete structs, as the
// documentation presents them; no value here is meant to match the real ABI.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Base types: "UInt8", "UInt32", "SInt32", "Boolean", "OSStatus" (MacTypes).
typedef uint8_t UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef unsigned char Boolean;
typedef SInt32 OSStatus;

// "CFTypeRef", "CFTypeID", "CFIndex", "CFOptionFlags", "CFAllocatorRef", "kCFAllocatorDefault"
typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef const struct __CFAllocator* CFAllocatorRef;
extern const CFAllocatorRef kCFAllocatorDefault;

// "CFRelease(_:)", "CFRetain(_:)", "CFGetTypeID(_:)", "CFEqual(_:_:)"
void CFRelease(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);

// "CFStringRef", "CFStringEncoding", "kCFStringEncodingUTF8", "CFStringGetTypeID()",
// "CFStringGetLength(_:)", "CFStringGetMaximumSizeForEncoding(_:_:)",
// "CFStringGetCString(_:_:_:_:)", "CFStringCreateWithBytes(_:_:_:_:_:)", "CFSTR"
typedef const struct __CFString* CFStringRef;
typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };
CFTypeID CFStringGetTypeID(void);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
#define CFSTR(text) ((CFStringRef)__builtin___CFStringMakeConstantString("" text ""))

// "CFNumberRef", "CFNumberType", "kCFNumberIntType" (CFNumberType.intType),
// "CFNumberGetTypeID()", "CFNumberGetValue(_:_:_:)"
typedef const struct __CFNumber* CFNumberRef;
typedef CFIndex CFNumberType;
enum { kCFNumberIntType = 9 };
CFTypeID CFNumberGetTypeID(void);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// "CFArrayRef", "CFArrayCallBacks", "kCFTypeArrayCallBacks", "CFArrayCreate(_:_:_:_:)",
// "CFArrayGetTypeID()", "CFArrayGetCount(_:)", "CFArrayGetValueAtIndex(_:_:)"
typedef const struct __CFArray* CFArrayRef;
typedef struct CFArrayCallBacks CFArrayCallBacks;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// "CFDictionaryRef", "CFDictionaryKeyCallBacks", "CFDictionaryValueCallBacks",
// "kCFTypeDictionaryKeyCallBacks", "kCFTypeDictionaryValueCallBacks",
// "CFDictionaryCreate(_:_:_:_:_:_:)", "CFDictionaryGetTypeID()", "CFDictionaryGetValue(_:_:)"
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFTypeID CFDictionaryGetTypeID(void);
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);

// "CFURLRef", "CFURLGetTypeID()", "CFURLCreateWithBytes(_:_:_:_:_:)", "CFURLGetString(_:)"
typedef const struct __CFURL* CFURLRef;
CFTypeID CFURLGetTypeID(void);
CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator, const UInt8* URLBytes, CFIndex length,
                              CFStringEncoding encoding, CFURLRef baseURL);
CFStringRef CFURLGetString(CFURLRef anURL);

// "CFErrorRef"
typedef struct __CFError* CFErrorRef;

// "CFTimeInterval", "CFAbsoluteTime", "CFAbsoluteTimeGetCurrent()"
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

// "CFRunLoopRef", "CFRunLoopSourceRef", "CFRunLoopMode", "CFRunLoopRunResult",
// "CFRunLoopGetCurrent()", "CFRunLoopAddSource(_:_:_:)", "CFRunLoopRemoveSource(_:_:_:)",
// "CFRunLoopSourceInvalidate(_:)", "CFRunLoopRunInMode(_:_:_:)"
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;
typedef SInt32 CFRunLoopRunResult;
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);

// "CFStreamClientContext" (its fields: version, info, retain, release, copyDescription)
typedef struct {
    CFIndex version;
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
} CFStreamClientContext;

#ifdef __cplusplus
}
#endif
