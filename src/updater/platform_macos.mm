#if !defined(__APPLE__)
#error "platform_macos.mm is the macOS side of the updater"
#endif

#include "updater/platform.hpp"

#import <Foundation/Foundation.h>
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "updater/location.hpp"
#include "updater/replace.hpp"

namespace lumbrin::updater::platform {

std::string_view name() {
#if defined(__aarch64__) || defined(__arm64__)
    return "darwin-aarch64";
#else
    return "darwin-x86_64";
#endif
}

Result<std::filesystem::path> executable() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return std::unexpected(
            UpdaterError(UpdaterError::Kind::BadConfiguration, "cannot find the running launcher"));
    std::error_code error;
    auto path = std::filesystem::canonical(buffer.data(), error);
    if (error)
        return std::unexpected(
            UpdaterError(UpdaterError::Kind::BadConfiguration,
                         "cannot find the running launcher: " + error.message()));
    return path;
}

// The bundle the system started, and only when the executable really is its executable.
Result<std::filesystem::path> target_of(const std::filesystem::path& executable) {
    std::filesystem::path main_bundle;
    @autoreleasepool {
        NSString* path = NSBundle.mainBundle.bundlePath;
        if (path)
            main_bundle = path.fileSystemRepresentation;
    }
    return bundle_of(executable, main_bundle);
}

Result<void> install(const std::filesystem::path& artifact, const std::filesystem::path& target) {
    return install_bundle(artifact, target);
}

} // namespace lumbrin::updater::platform
