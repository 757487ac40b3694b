#include "disk/disk_space.hpp"

#include "disk/install_error.hpp"
#include "result/try.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

namespace lumbrin::disk {

namespace fs = std::filesystem;

namespace {

// The figures of the file system that holds `folder`, and the folder they were asked at:
// `folder` itself or its nearest existing parent.
struct Figures {
    struct statvfs figures;
    fs::path at;
};

Result<Figures> figures_of(const fs::path& folder) {
    fs::path at = folder;
    for (;;) {
        fs::path probed = at.empty() ? fs::path(".") : at;
        struct statvfs figures {};
        if (::statvfs(probed.c_str(), &figures) == 0)
            return Figures{figures, probed};
        if (errno != ENOENT || at.empty() || at == at.root_path())
            return std::unexpected(io_error(errno_code(), folder));
        at = at.parent_path();
    }
}

} // namespace

std::uint64_t combined_free_bytes(std::optional<std::uint64_t> platform, std::uint64_t posix_free) {
    if (!platform || *platform == 0)
        return posix_free;
    return std::max(*platform, posix_free);
}

Result<std::uint64_t> free_bytes(const fs::path& folder) {
    auto measured = TRY(figures_of(folder));
    const auto posix_free = static_cast<std::uint64_t>(measured.figures.f_bavail) *
                            static_cast<std::uint64_t>(measured.figures.f_frsize);
    return combined_free_bytes(platform_free_bytes(measured.at), posix_free);
}

Result<std::uint64_t> block_size(const fs::path& folder) {
    auto measured = TRY(figures_of(folder));
    // f_frsize is the unit of allocation (f_bsize is only the preferred size of a transfer,
    // which macOS reports as up to 1 MiB).
    return std::max<std::uint64_t>(1, measured.figures.f_frsize);
}

Result<void> require_disk_space(const fs::path& folder, std::uint64_t needed,
                                const FreeSpaceProbe& probe) {
    auto free = TRY(probe(folder));
    if (needed <= free)
        return {};
    return std::unexpected(InstallError::no_space(folder.string(), needed, free));
}

} // namespace lumbrin::disk
