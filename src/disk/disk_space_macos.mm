#if !defined(__APPLE__)
#error "disk_space_macos.mm is the macOS free-space figure; Linux builds disk_space_linux.cpp"
#endif

#include "disk/disk_space.hpp"

#import <Foundation/Foundation.h>

namespace lumbrin::disk {

// An update is a download the player asked for, which is what Apple's "important usage"
// capacity is for: it counts what APFS would purge to make room, so an update that fits once
// caches are gone is not refused. The figure is asked at the folder statvfs measured (an
// existing one); a volume that does not report it (an older or a network file system) gives
// nothing, and one that reports 0 is left to combined_free_bytes.
std::optional<std::uint64_t> platform_free_bytes(const std::filesystem::path& folder) {
    @autoreleasepool {
        NSURL* url = [NSURL fileURLWithFileSystemRepresentation:folder.c_str()
                                                    isDirectory:YES
                                                  relativeToURL:nil];
        id capacity = nil;
        if (!url || ![url getResourceValue:&capacity
                                    forKey:NSURLVolumeAvailableCapacityForImportantUsageKey
                                     error:nil])
            return std::nullopt;
        if (![capacity isKindOfClass:[NSNumber class]] || [capacity longLongValue] < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>([capacity longLongValue]);
    }
}

} // namespace lumbrin::disk
