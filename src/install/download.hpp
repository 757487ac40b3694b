// Streaming a build archive into the staging directory "tmp" of the managed directory. The
// archive is never held in memory: each frame is on disk before the next one is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "install/install_error.hpp"

namespace lumbrin::install {

// Called after every frame written, with the bytes written so far and the Content-Length the
// server announced (none without one). It runs once per frame, tens of thousands of times per
// GiB, on the downloading thread: keep it cheap.
using ProgressCallback =
    std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Empties "tmp" under `managed_dir` (removing whatever directory is there; a plain file of
// that name is an Io error and stays), creates it, and streams `url` into `file_name` inside
// it. Returns the archive's path. On failure the partial file is deleted: Download when the
// address is unusable, the server unreachable, the status 4xx/5xx or the body cut off; Io when
// the directory or the file cannot be made, written or closed.
Result<std::filesystem::path> download_to_tmp(const std::filesystem::path& managed_dir,
                                              std::string_view file_name, std::string_view url,
                                              const ProgressCallback& progress);

// GETs `url` (following redirects, never from https to http, with no credentials and no time
// limit beyond the client's connect and no-data limits) into `path`, created or truncated.
// Leaves a partial file behind on failure; download_to_tmp removes it.
Result<void> stream_to_file(std::string_view url, const std::filesystem::path& path,
                            const ProgressCallback& progress);

} // namespace lumbrin::install
