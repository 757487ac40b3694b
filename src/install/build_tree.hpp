// Paths inside a build directory, opened one component at a time from the build's own folder
// and never through a symbolic link: a link in the build (put there by anyone) must not make
// verifying read, or repairing write, anything outside it.
#pragma once

#include "sys/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <string_view>

namespace lumbrin::install {

// The folder holding `relative` (components separated by "/"), opened below `root`. The
// errno of the first component that is missing (ENOENT), not a folder or a link (ENOTDIR,
// ELOOP) or cannot be opened.
std::expected<sys::UniqueFd, int> open_parent(int root, std::string_view relative);

// The same, making every folder on the way that is missing and replacing whatever else
// stands in one's place (a file, a link: only the entry itself goes).
std::expected<sys::UniqueFd, int> make_parent(int root, std::string_view relative);

// The last component of `relative`.
std::string_view leaf_name(std::string_view relative);

// Whether `build` is the folder of `version` in `managed_dir`: "versions/<version>" spelled as
// such, with neither "versions" nor the build's folder a link or anything but a folder. Writing
// into a build goes only there, never into whatever folder a link or a record leads to.
bool is_own_build_folder(const std::filesystem::path& managed_dir, std::string_view version,
                         const std::filesystem::path& build);

} // namespace lumbrin::install
