#if !defined(__APPLE__)
#error "same_file_key_macos.mm is the macOS form; Linux builds same_file_key_linux.cpp"
#endif

#include "sys/same_file_key.hpp"

#import <Foundation/Foundation.h>

namespace lumbrin::sys {

// Precomposed first, then folded without regard to case: the two ways APFS and HFS+ let one
// name be spelled. A name that is not UTF-8 stays as it is (the file system refuses it anyway).
std::string same_file_key(std::string_view relative) {
    @autoreleasepool {
        NSString* name = [[NSString alloc] initWithBytes:relative.data()
                                                  length:relative.size()
                                                encoding:NSUTF8StringEncoding];
        if (!name)
            return std::string(relative);
        NSString* folded = [[name precomposedStringWithCanonicalMapping]
            stringByFoldingWithOptions:NSCaseInsensitiveSearch
                                locale:nil];
        const char* bytes = [folded UTF8String];
        return bytes ? std::string(bytes) : std::string(relative);
    }
}

} // namespace lumbrin::sys
