// The package installer: turns a downloaded build archive into the installed build. Every
// function blocks; the update command runs them on a worker thread while it holds the
// operation lock, so they share no state and take no lock.
#pragma once

#include "disk/disk_space.hpp"
#include "disk/install_error.hpp"
#include "disk/sha256.hpp"
#include "install/clone_plan.hpp"
#include "install/seal.hpp"
#include "install/unpack.hpp"
#include "sys/stop.hpp"
#include "zip/entry_name.hpp"
#include "zip/zip_archive.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::install {

// Removes the download quarantine mark below `dir` with "xattr" from PATH. Never fails: a
// missing tool or a failing run changes nothing.
void strip_quarantine(const std::filesystem::path& dir);

// How an installation runs; the defaults are the player's.
struct InstallOptions {
    // The code-signature tool run over the unpacked bundles.
    std::filesystem::path seal_checker = default_seal_checker;
    // The update's cancellation: honoured until the new build is complete, within a second.
    sys::StopToken stop;
    // Where the free space before unpacking is measured (tests name a figure).
    disk::FreeSpaceProbe free_space = disk::free_bytes;
    // Where the block size of "versions" is measured (tests name a figure).
    disk::BlockSizeProbe block_size = disk::block_size;
    // Unpacking workers, each with its own handle on the archive.
    unsigned workers = 2;
    // The archive's SHA-256, already checked, recorded in the build's file index so that a
    // repair knows which archive to take files from; empty when the caller did not check it.
    std::string archive_sha256;
    // The build installed now, whose unchanged files the new one may share blocks with
    // (clone_plan.hpp); nothing: every file is inflated.
    std::optional<PreviousBuild> previous;
    // Where unpacking counts the files it cloned, when set.
    UnpackFigures* figures = nullptr;
};

// Validates the tag, checks the digest, unpacks the archive into a fresh folder beside the
// build directory managed_dir/versions/<tag>, moves it into place, strips the quarantine mark,
// checks the bundles' seals and records the build in "current.json". Returns the build
// directory. Before unpacking, the room the archive declares (disk_usage, in blocks) must fit in
// the free space (NoSpace otherwise, nothing deleted). On any failure, cancellation included
// (Cancelled), the half-unpacked folder is removed, a build that was in the destination is put
// back, and the previously recorded build stays the installed one. The archive itself is left
// where it is.
disk::Result<std::filesystem::path>
install_from_file(const std::filesystem::path& managed_dir, const std::filesystem::path& archive,
                  std::string_view expected_sha256, std::string_view tag,
                  const std::filesystem::path& seal_checker = default_seal_checker);
disk::Result<std::filesystem::path> install_from_file(const std::filesystem::path& managed_dir,
                                                      const std::filesystem::path& archive,
                                                      std::string_view expected_sha256,
                                                      std::string_view tag,
                                                      const InstallOptions& options);

// install_from_file for an archive whose digest the caller has already checked (hashed as it
// was downloaded into the staging directory, which only the launcher writes). The archive is
// parsed as a zip here, so it must be exactly the bytes that were checked.
disk::Result<std::filesystem::path>
install_verified_archive(const std::filesystem::path& managed_dir,
                         const std::filesystem::path& archive, std::string_view tag,
                         const InstallOptions& options = {});

} // namespace lumbrin::install
