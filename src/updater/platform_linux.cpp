#if !defined(__linux__)
#error "platform_linux.cpp is the Linux side of the updater"
#endif

#include "updater/platform.hpp"

#include "updater/replace.hpp"

namespace lumbrin::updater::platform {

std::string_view name() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif
}

Result<std::filesystem::path> executable() {
    std::error_code error;
    auto path = std::filesystem::canonical("/proc/self/exe", error);
    if (error)
        return std::unexpected(
            UpdaterError(UpdaterError::Kind::BadConfiguration,
                         "cannot find the running launcher: " + error.message()));
    return path;
}

Result<std::filesystem::path> target_of(const std::filesystem::path& executable) {
    return executable;
}

// The artifact is the launcher executable itself, so there is nothing to unpack.
Result<void> install(const std::filesystem::path& artifact, const std::filesystem::path& target) {
    return install_executable(artifact, target);
}

} // namespace lumbrin::updater::platform
