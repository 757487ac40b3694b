// A new build's archive rebuilt in the staging folder from the last build's kept archive
// and the byte ranges of the new one that differ, instead of downloaded whole. The new
// archive's directory is fetched first (explicit ranges computed from the granted size) and
// checked; entries the two builds share are copied from the kept archive, everything else is
// fetched. The rebuilt file counts only when its SHA-256 and size are the grant's: when they
// are not (the build was zipped by another tool) the copied ranges are fetched as well, so the
// file becomes the server's byte for byte, and its digest decides again. Nothing here unpacks
// a byte; the caller installs the archive only once it is returned. The copying runs on a worker
// while the fetch waits on the network. A server that answers the first request (the archive's
// end) with the whole archive has sent the download itself: it is kept as one, resumable like
// any other, and no patch is made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "fetch/download.hpp"
#include "fetch/staging.hpp"
#include "sys/stop.hpp"

namespace lumbrin::patch {

// What a patch fetched and how, for the progress line and the benchmark.
struct PatchFigures {
    // Bytes the plan meant to fetch, the directory included, when the plan was made.
    std::uint64_t planned = 0;
    std::uint64_t fetched = 0;
    std::uint64_t copied = 0;
    std::uint64_t requests = 0;
    bool multipart = false;
    // The rebuilt file's digest differed and the copied ranges were fetched after all.
    bool refetched_copies = false;
    // The server answered the first request with the whole archive, which was downloaded.
    bool whole = false;
};

// Below this size a patch saves nothing worth its round trips: the end of the archive, fetched
// first, is most or all of it.
inline constexpr std::uint64_t min_patch_size = 1024 * 1024;

// Told once, before the first byte of the new archive's data is fetched: the bytes still to
// fetch and the archive's whole size.
using PatchPlanned = std::function<void(std::uint64_t to_fetch, std::uint64_t archive_size)>;

struct PatchOptions : fetch::FetchOptions {
    // Told once the plan is made.
    PatchPlanned planned;
    // Filled in, when given, with what the patch fetched and how.
    PatchFigures* figures = nullptr;
};

// Rebuilds the archive `archive` names into `file_name` in options.staging from the kept
// archive at `kept` and the file at `url`. options.progress gets the bytes fetched so far and
// the bytes to fetch in all. On success the file's SHA-256 and size are the grant's. Any
// failure (the kept archive unreadable, the server answering other than asked, the file
// changed on the server, a digest that still differs) is Final, with its reason; a stop is
// Final with a Cancelled error. The caller then downloads the archive whole, continuing what a
// whole archive sent for the first request left (see fetch::download_end_or_whole).
fetch::DownloadResult patch_to_tmp(std::string_view file_name, std::string_view url,
                                   const fetch::ArchiveSpec& archive,
                                   const std::filesystem::path& kept, const PatchOptions& options);

} // namespace lumbrin::patch
