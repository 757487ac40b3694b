// What a fetch of a build archive into the staging folder is told besides what to fetch: where
// the bytes go, whose disk must hold them, how far it has come, and when to stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "disk/disk_space.hpp"
#include "http/pace.hpp"
#include "sys/stop.hpp"

namespace lumbrin::fetch {

// Called after every frame written, with the archive's bytes on disk so far (bytes kept from
// an earlier download included) and the archive's whole length: the grant's size when the
// server announced a length, none when it announced none. It runs once per frame, tens of thousands
// of times per GiB, on the downloading thread: keep it cheap.
using ProgressCallback =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

struct FetchOptions {
    // The folder the archive is written into, which holds nothing else the fetch must keep
    // (whatever else is in it goes). Where it lies is the caller's to say.
    std::filesystem::path staging;
    // The folder the build will be installed into: its disk must hold what is still to come
    // plus the unpacked build, and it is the folder a NoSpace error names.
    std::filesystem::path install_dir;
    ProgressCallback progress;
    // A stop ends the transfer within a second, as Cancelled.
    sys::StopToken stop;
    // Measures the free room (tests name a figure).
    disk::FreeSpaceProbe probe = disk::free_bytes;
    // The most bytes per second the transfer may receive, asked again while it runs so that a
    // change takes effect within a second (http::Pacer); empty: as fast as the line goes.
    http::RateLimit limit;
};

} // namespace lumbrin::fetch
