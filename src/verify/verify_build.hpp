// Reading every file of an installed build and comparing it with the build's index: its kind,
// size, permission bits and the CRC-32 of every byte. A file is "intact" only once all of it
// has been read.
#pragma once

#include "disk/install_error.hpp"
#include "install/build_index.hpp"
#include "sys/stop.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lumbrin::verify {

enum class FileState {
    Intact,
    // Another size, content or permission bits; or no regular file there (a folder, a link,
    // anything on the way that is not a folder).
    Damaged,
    // Nothing at its path.
    Missing,
    // There, but the system refused to open or read it.
    Unreadable,
};

struct VerifyReport {
    // Files of the index looked at: all of them.
    std::uint64_t checked = 0;
    // Index entries by state, in index order.
    std::vector<const install::IndexEntry*> damaged;
    std::vector<const install::IndexEntry*> missing;
    std::vector<const install::IndexEntry*> unreadable;
};

// Bytes read so far of all the files' declared bytes; called from the workers, one at a
// time, often enough for a progress bar and no more.
using VerifyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct VerifyOptions {
    // Files are shared out between this many workers, largest first.
    unsigned workers = 2;
    sys::StopToken stop;
    VerifyProgress progress;
};

// The state of one file of the build below `root` (an open folder).
FileState check_file(int root, const install::IndexEntry& entry, std::span<char> buffer);

// Checks every file of `entries` in `build`. Io when the build folder cannot be opened (a
// missing folder reads as every file missing); Cancelled once `stop` is requested.
disk::Result<VerifyReport> verify_files(const std::filesystem::path& build,
                                        std::span<const install::IndexEntry> entries,
                                        const VerifyOptions& options = {});

} // namespace lumbrin::verify
