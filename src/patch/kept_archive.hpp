// The archive of the installed build, kept after a successful installation in "archives" of
// the managed directory, so that a later update can take unchanged entries from it and a
// repair can restore files without the network. Only the installed build's archive is kept,
// with a small record of what it is ("archives/kept.json": tag, SHA-256, size); a reader
// trusts the archive no further than that record and re-hashes it before using its bytes.
#pragma once

#include "disk/disk_space.hpp"
#include "fetch/staging.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::patch {

struct KeptArchive {
    std::filesystem::path path;
    // The tag, lower-case SHA-256 and size the archive had when it was installed.
    std::string version;
    std::string sha256;
    std::uint64_t size = 0;
};

// Moves `archive`, just installed and whose digest matched `spec`, into the archives folder,
// removing every other archive there first. It is not kept (and is deleted) when the free
// space left would be less than twice its size, or when anything fails on the way: a kept
// archive only saves downloading, so no failure here is the installation's. Returns what was
// kept.
std::optional<KeptArchive> keep_archive(const std::filesystem::path& managed_dir,
                                        const std::filesystem::path& archive,
                                        const fetch::ArchiveSpec& spec,
                                        const disk::FreeSpaceProbe& probe = disk::free_bytes);

// The record ("archives/kept.json") as keep_archive writes it, and back: nothing when the text
// is not such a record (malformed JSON, a member missing or of another type, a version that is
// no tag). The path is not part of the record; reading leaves it empty.
std::string render_kept_record(const KeptArchive& kept);
std::optional<KeptArchive> parse_kept_record(std::string_view text);

// The kept archive of the build "current.json" names: nothing when there is none, when its
// record is damaged or names another build, or when the file is not a regular file of the
// recorded size. The digest is not computed here: a caller about to trust its bytes checks
// it (sha256 as recorded).
std::optional<KeptArchive> kept_archive(const std::filesystem::path& managed_dir);

} // namespace lumbrin::patch
