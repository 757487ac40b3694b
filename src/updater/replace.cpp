#include "updater/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "result/try.hpp"
#include "sys/diagnostics.hpp"
#include "sys/unique_fd.hpp"
#include "updater/bundle_archive.hpp"
#include "updater/durable.hpp"
#include "updater/keep_copy.hpp"
#include "updater/staging.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

Result<void> run_hook(const StepHook& hook, Step step) {
    if (!hook)
        return {};
    return hook(step);
}

// With the old bundle moved from `target` to `old`: moves `bundle` in, or on failure puts the old
// one back.
Result<void> move_in_or_put_back(const fs::path& bundle, const fs::path& target,
                                 const fs::path& old, const StepHook& hook) {
    auto move_in = [&]() -> Result<void> {
        if (auto step = run_hook(hook, Step::MoveIn); !step)
            return step;
        if (::rename(bundle.c_str(), target.c_str()) != 0)
            return std::unexpected(install_error("cannot move the new launcher into place", errno));
        return {};
    };
    if (auto moved = move_in(); !moved) {
        if (::rename(old.c_str(), target.c_str()) != 0) {
            // Nothing more can be done from here; say where the old launcher is.
            return std::unexpected(
                UpdaterError(Kind::Install,
                             moved.error().detail() + "; the old launcher is at " + old.string()));
        }
        sync_directory(target.parent_path());
        return moved;
    }
    sync_directory(target.parent_path());
    return {};
}

} // namespace

Result<void> keep_and_swap_bundle(const fs::path& bundle, const fs::path& target,
                                  const fs::path& kept, const StepHook& hook) {
    if (auto step = run_hook(hook, Step::Flush); !step)
        return step;
    if (auto synced = sync_tree(bundle); !synced)
        return synced;
    std::error_code error;
    fs::create_directories(kept.parent_path(), error);
    if (error)
        return std::unexpected(
            UpdaterError(Kind::Install,
                         "cannot create " + kept.parent_path().string() + ": " + error.message()));
    fs::remove_all(kept, error);
    if (auto step = run_hook(hook, Step::MoveAside); !step)
        return step;
    if (::rename(target.c_str(), kept.c_str()) != 0) {
        if (errno != EXDEV)
            return std::unexpected(install_error("cannot move the old launcher aside", errno));
        // Another volume: a copy is kept, and the swap beside the target goes on as usual.
        TRY(keep_copy(target, kept));
        return swap_bundle(bundle, target, hook);
    }
    sync_directory(kept.parent_path());
    return move_in_or_put_back(bundle, target, kept, hook);
}

Result<void> install_executable(const fs::path& staged, const fs::path& target,
                                const StepHook& hook) {
    auto attempt = [&]() -> Result<void> {
        if (auto step = run_hook(hook, Step::Permissions); !step)
            return step;
        sys::UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0)
            return std::unexpected(install_error("cannot open the new launcher", errno));
        if (::fchmod(fd.get(), 0755) != 0)
            return std::unexpected(install_error("cannot make the new launcher executable", errno));
        if (auto step = run_hook(hook, Step::Flush); !step)
            return step;
        if (flush(fd.get()) != 0)
            return std::unexpected(install_error("cannot flush the new launcher", errno));
        if (auto step = run_hook(hook, Step::Rename); !step)
            return step;
        if (::rename(staged.c_str(), target.c_str()) != 0)
            return std::unexpected(install_error("cannot move the new launcher into place", errno));
        return {};
    };
    auto done = attempt();
    if (!done) {
        ::unlink(staged.c_str());
        return done;
    }
    sync_directory(target.parent_path());
    return {};
}

Result<void> swap_bundle(const fs::path& bundle, const fs::path& target, const StepHook& hook) {
    if (auto step = run_hook(hook, Step::Flush); !step)
        return step;
    if (auto synced = sync_tree(bundle); !synced)
        return synced;

    const fs::path aside = staging_path(target, "old");
    if (auto step = run_hook(hook, Step::MoveAside); !step)
        return step;
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return std::unexpected(install_error("cannot move the old launcher aside", errno));

    TRY(move_in_or_put_back(bundle, target, aside, hook));

    std::error_code error;
    fs::remove_all(aside, error);
    if (error)
        sys::diagnostic("launcher update: could not remove the old launcher at " + aside.string() +
                        ": " + error.message());
    return {};
}

Result<void> install_bundle(const fs::path& archive_path, const fs::path& target,
                            const StepHook& hook) {
    const fs::path staging = staging_path(target, "new");
    auto attempt = [&]() -> Result<void> {
        if (::mkdir(staging.c_str(), 0700) != 0)
            return std::unexpected(install_error("cannot create " + staging.string(), errno));
        auto bundle = TRY(unpack_bundle(archive_path, staging));
        return swap_bundle(bundle, target, hook);
    };
    auto done = attempt();
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove(archive_path, ignored);
    return done;
}

} // namespace lumbrin::updater
