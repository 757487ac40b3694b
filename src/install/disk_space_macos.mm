#if !defined(__APPLE__)
#error "disk_space_macos.mm is the macOS free-space figure; Linux builds disk_space_linux.cpp"
#endif

#include "install/disk_space.hpp"

#import <Foundation/Foundation.h>

#include <optional>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// The volume's capacity for important use, asked at `folder`; nothing when the folder does
// not exist or the volume gives no such figure.
std::optional<std::uint64_t> important_capacity(const fs::path& folder) {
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

} // namespace

// An update is a download the player asked for, which is what Apple's "important usage"
// capacity is for: it counts what APFS would purge to make room, so an update that fits once
// caches are gone is not refused. A volume that does not report the figure (an older or a
// network file system) keeps statvfs's.
std::uint64_t free_for_important_use(const fs::path& folder, std::uint64_t posix_free) {
    // A folder not made yet is measured at its nearest existing parent, as statvfs was.
    for (fs::path at = folder.empty() ? fs::path(".") : folder;; at = at.parent_path()) {
        if (auto capacity = important_capacity(at))
            return *capacity;
        if (!at.has_relative_path() || !at.has_parent_path())
            return posix_free;
    }
}

} // namespace lumbrin::install
