/*
 * Copies a launcher, file or bundle, beside its final place, flushes the copy and only then
 * renames it in, so an interrupted copy never bears the final name.
 */
#include "updater/keep_copy.hpp"

#include <string>

#include "updater/durable.hpp"
#include "updater/staging.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

using Kind = UpdaterError::Kind;

Result<void> keep_copy(const fs::path& source, const fs::path& kept) {
    const fs::path folder = kept.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(UpdaterError(Kind::Install, "cannot create " + folder.string() +
                                                               ": " + error.message()));
    // A failure here is passed over: `error` is not read again.
    fs::permissions(folder, fs::perms::owner_all, error);
    const fs::path copy = staging_path(kept, "copy");
    auto attempt = [&]() -> Result<void> {
        std::error_code failed;
        if (fs::is_directory(source, failed))
            fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     failed);
        else
            fs::copy_file(source, copy, failed);
        if (failed)
            return std::unexpected(UpdaterError(
                Kind::Install, "cannot keep the running launcher: " + failed.message()));
        auto synced = fs::is_directory(copy, failed) ? sync_tree(copy) : sync_path(copy);
        if (!synced)
            return synced;
        // A rename cannot replace a folder that still has entries, so the earlier copy goes first,
        // and only after the new one is flushed.
        fs::remove_all(kept, failed);
        return move_into_place(copy, kept);
    };
    auto done = attempt();
    if (!done)
        fs::remove_all(copy, error);
    return done;
}

} // namespace lumbrin::updater
