// Which files of a new build can be clones of the installed build's instead of being inflated
// again: those whose entry in the new archive is the kept archive's entry unchanged (name,
// CRC-32, sizes, method and flags: the bytes a patch copies rather than fetches), and which the
// installed build's index describes as that very entry, with the SHA-256 the clone must have.
// Choosing is only a plan: unpacking hashes each clone and inflates whatever does not match.
#pragma once

#include "install/unpack.hpp"
#include "zip/zip_archive.hpp"

#include <filesystem>
#include <string>

namespace lumbrin::install {

// The installed build a new one may share files with: its folder, the tag its index is kept
// under, and the archive it was installed from (kept_archive.hpp).
struct PreviousBuild {
    std::filesystem::path folder;
    std::string version;
    std::filesystem::path archive;
};

// Sets the clone source of every planned file of `next` that has one
// in `previous`. Never fails: an index, a kept archive or a directory that cannot be read, or
// that does not agree with the other, leaves every file to be inflated.
void choose_clones(UnpackPlan& plan, zip::ZipArchive& next,
                   const std::filesystem::path& managed_dir, const PreviousBuild& previous);

} // namespace lumbrin::install
