#if !defined(__APPLE__)
#error "managed_dir_macos.mm is the macOS resolver; other systems build managed_dir_linux.cpp"
#endif

#import <Foundation/Foundation.h>

#include <expected>
#include <filesystem>
#include <string>

#include "lib/data_folder.hpp"

namespace lumbrin::lib::detail {

// ~/Library/Application Support, as the system reports the user's Application Support folder.
std::expected<std::filesystem::path, std::string> platform_data_home() {
    @autoreleasepool {
        NSError* error = nil;
        NSURL* support =
            [[NSFileManager defaultManager] URLForDirectory:NSApplicationSupportDirectory
                                                   inDomain:NSUserDomainMask
                                          appropriateForURL:nil
                                                     create:NO
                                                      error:&error];
        if (support == nil) {
            const char* text = error != nil ? error.localizedDescription.UTF8String : nullptr;
            return std::unexpected(std::string(
                text != nullptr ? text : "could not locate the Application Support folder"));
        }
        return std::filesystem::path(support.fileSystemRepresentation);
    }
}

} // namespace lumbrin::lib::detail
