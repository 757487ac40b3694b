#if !defined(__linux__)
#error "platform_linux.cpp is the Linux side of the updater"
#endif

#include "updater/platform.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "result/try.hpp"
#include "updater/durable.hpp"
#include "updater/keep_copy.hpp"
#include "updater/replace.hpp"
#include "updater/staging.hpp"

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

// The new executable waits beside the old one, which stays in place until the new one has
// started: whenever the watcher is stopped, the launcher in place is one that starts.
Result<rollback::Record> install_kept(const std::filesystem::path& artifact,
                                      const std::filesystem::path& target,
                                      const std::filesystem::path& folder, std::string_view current,
                                      std::string_view next) {
    rollback::Record record{
        .previous_version = std::string(current),
        .next_version = std::string(next),
        .target = target,
        .target_executable = target,
        .next_executable = staged_next_path(target),
        .kept = rollback::kept_path(folder, current, target),
        .kept_executable = rollback::kept_path(folder, current, target),
    };
    if (auto kept = keep_copy(target, record.kept); !kept) {
        std::error_code ignored;
        std::filesystem::remove(artifact, ignored);
        return std::unexpected(kept.error());
    }
    TRY(install_executable(artifact, record.next_executable));
    return record;
}

Result<void> promote(const rollback::Record& record) {
    return move_into_place(record.next_executable, record.target);
}

Result<void> restore(const rollback::Record& record) {
    if (::unlink(record.next_executable.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(UpdaterError(UpdaterError::Kind::Install,
                                            "cannot remove " + record.next_executable.string() +
                                                ": " + std::strerror(errno)));
    return {};
}

} // namespace lumbrin::updater::platform
