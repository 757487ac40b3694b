// Text across the Cocoa boundary: the launcher's UTF-8 strings as NSString and back. Decoding
// never fails: bytes that are not UTF-8 give nil, and nil gives "".
#pragma once

#include <string>
#include <string_view>

#import <Foundation/Foundation.h>

namespace lumbrin::shell {

inline NSString* ns(std::string_view text) {
    return [[NSString alloc] initWithBytes:text.data()
                                    length:text.size()
                                  encoding:NSUTF8StringEncoding];
}

inline std::string utf8(NSString* text) {
    return text ? std::string(text.UTF8String) : std::string();
}

} // namespace lumbrin::shell
