#if !defined(__APPLE__)
#error "platform_macos.mm is the macOS side of the updater"
#endif

#include "updater/platform.hpp"

#import <Foundation/Foundation.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "result/try.hpp"
#include "sys/diagnostics.hpp"
#include "updater/bundle_archive.hpp"
#include "updater/keep_copy.hpp"
#include "updater/location.hpp"
#include "updater/replace.hpp"
#include "updater/staging.hpp"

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

namespace {

// The executable of `bundle` that has the running executable's name.
std::filesystem::path executable_of(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "MacOS" / running_executable().filename();
}

} // namespace

// The old bundle is moved, not copied, into the rollback folder when it is on the same volume,
// and the new one moved into its place; the watcher then starts the new bundle's executable.
Result<rollback::Record> install_kept(const std::filesystem::path& artifact,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& folder, std::string_view current,
                                      std::string_view next) {
    rollback::Record record{
        .previous_version = std::string(current),
        .next_version = std::string(next),
        .target = target,
        .target_executable = executable_of(target),
        .next_executable = executable_of(target),
        .kept = rollback::kept_path(folder, current, target),
        .kept_executable = executable_of(rollback::kept_path(folder, current, target)),
    };
    const std::filesystem::path staging = staging_path(target, "new");
    auto attempt = [&]() -> Result<void> {
        if (::mkdir(staging.c_str(), 0700) != 0)
            return std::unexpected(
                UpdaterError(UpdaterError::Kind::Install,
                             "cannot create " + staging.string() + ": " + std::strerror(errno)));
        auto bundle = TRY(unpack_bundle(artifact, staging));
        return keep_and_swap_bundle(bundle, target, record.kept);
    };
    auto done = attempt();
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    std::filesystem::remove(artifact, ignored);
    if (!done)
        return std::unexpected(done.error());
    return record;
}

Result<void> promote(const rollback::Record&) {
    return {};
}

// One atomic exchange (renamex_np with RENAME_SWAP, macOS 10.12 and later, same volume): at
// every moment one whole bundle is in place. A kept copy on another volume is copied back.
Result<void> restore(const rollback::Record& record) {
    if (::renamex_np(record.kept.c_str(), record.target.c_str(), RENAME_SWAP) != 0) {
        if (errno != EXDEV)
            return std::unexpected(UpdaterError(UpdaterError::Kind::Install,
                                                "cannot put the previous launcher back: " +
                                                    std::string(std::strerror(errno))));
        const auto aside = staging_path(record.target, "failed");
        TRY(keep_copy(record.kept, aside));
        if (::renamex_np(aside.c_str(), record.target.c_str(), RENAME_SWAP) != 0)
            return std::unexpected(UpdaterError(UpdaterError::Kind::Install,
                                                "cannot put the previous launcher back: " +
                                                    std::string(std::strerror(errno))));
        std::error_code ignored;
        std::filesystem::remove_all(aside, ignored);
        return {};
    }
    // The new bundle is now where the kept one was.
    std::error_code error;
    std::filesystem::remove_all(record.kept, error);
    if (error)
        sys::diagnostic("launcher update: could not remove " + record.kept.string() + ": ",
                        error.message());
    return {};
}

} // namespace lumbrin::updater::platform
