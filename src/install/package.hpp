// The package installer: turns a downloaded build archive into the installed build. Every
// function blocks; the update command runs them on a worker thread while it holds the
// operation lock, so they share no state and take no lock.
#pragma once

#include "install/entry_name.hpp"
#include "install/install_error.hpp"
#include "install/seal.hpp"
#include "install/sha256.hpp"
#include "install/unpack.hpp"
#include "install/zip_archive.hpp"

#include <filesystem>
#include <string_view>

namespace lumbrin::install {

// Removes the download quarantine mark below `dir` with "xattr" from PATH. Never fails: a
// missing tool or a failing run changes nothing.
void strip_quarantine(const std::filesystem::path& dir);

// Validates the tag, checks the digest, replaces managed_dir/versions/<tag> with the archive's
// content, strips the quarantine mark, checks the bundles' seals and records the build in
// "current.json". Returns the build directory. On any failure the previously recorded build
// stays the installed one; a partly filled build directory stays until the same tag is
// installed again. The archive itself is left where it is.
Result<std::filesystem::path>
install_from_file(const std::filesystem::path& managed_dir, const std::filesystem::path& archive,
                  std::string_view expected_sha256, std::string_view tag,
                  const std::filesystem::path& seal_checker = default_seal_checker);

} // namespace lumbrin::install
