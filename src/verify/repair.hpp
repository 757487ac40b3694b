// Restoring damaged and missing files of an installed build from the stored bytes of their
// entries in the build's archive, wherever those bytes come from (the kept archive on disk, or
// byte ranges of the granted archive on the gate). Each file is inflated into a temporary file
// in the build's folder, checked against the index (size, CRC-32 and SHA-256: a file host can
// force a CRC-32, not a SHA-256) and given its permission bits; only when every file has passed
// are they renamed over whatever stood in their places. A repair stopped or refused at any
// point leaves no partial file under a build file's name.
#pragma once

#include "fetch/range_fetcher.hpp"
#include "install/build_index.hpp"
#include "sys/stop.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace lumbrin::verify {

// Hands the bytes of `range` of the archive to the sink, in order.
using RangeReader =
    std::function<disk::Result<void>(fetch::ByteRange range, const fetch::RangeSink& sink)>;

// Ranges read from an archive open as `fd`.
RangeReader file_ranges(int fd);

// Ranges fetched from the archive at `url` (`size` bytes long, as the grant says), one request
// each over one kept connection; the first reply's validator guards every later one, so a file
// replaced on the server midway is refused instead of mixed in. Received at no more than
// `limit` allows.
RangeReader fetched_ranges(std::string url, std::uint64_t size, sys::StopToken stop = {},
                           http::RateLimit limit = {});

// The stored bytes of each entry: what a repair reads from the archive for them.
std::uint64_t stored_bytes(std::span<const install::IndexEntry* const> entries);

// Where in the archive an entry's stored bytes lie; Unpack when the index could not place them
// or the entry uses a method other than stored or deflated.
disk::Result<fetch::ByteRange> stored_range(const install::IndexEntry& entry);

struct RepairOptions {
    sys::StopToken stop;
    // Stored bytes read so far, of stored_bytes(entries).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Restores every entry into `build` (a folder, never a link), in order, then reads each restored
// file back against the index. Unpack when an entry's bytes do not inflate to its indexed
// content (an entry without a SHA-256 never does), or a restored file does not read back as
// indexed; Io when writing fails; the reader's own errors. Nothing is put in place unless every
// entry was restored.
disk::Result<void> restore_files(const std::filesystem::path& build,
                                 std::span<const install::IndexEntry* const> entries,
                                 const RangeReader& read, const RepairOptions& options = {});

// Removes what an interrupted repair left in the build's folder (and what earlier launchers
// left beside the files of `index`), never a name the index lists.
void remove_repair_leftovers(const std::filesystem::path& build, const install::BuildIndex& index);

} // namespace lumbrin::verify
