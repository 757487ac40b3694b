// The staging folder, where a build archive is downloaded (where it lies is the caller's to say).
// A download that stops leaves its bytes there with a small side record ("<archive>.resume")
// saying which archive they belong to and how the server identified it, so that the next
// download of the same build continues where this one stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/install_error.hpp"

namespace lumbrin::fetch {

// The archive as the grant describes it: what staged bytes are kept against.
struct ArchiveSpec {
    std::string version;
    std::string sha256;
    std::uint64_t size = 0;
};

// What the side record holds: the archive it belongs to and the server's validators.
struct PartialRecord {
    ArchiveSpec archive;
    std::string etag;          // empty: the server sent none
    std::string last_modified; // empty: the server sent none

    // Whether these bytes belong to `spec` (same version, size and digest, letter case aside).
    bool belongs_to(const ArchiveSpec& spec) const;
};

std::filesystem::path record_path(const std::filesystem::path& archive);

// The most bytes a side record may take; one that is longer is no record.
inline constexpr std::size_t max_record_bytes = 4096;

// A side record's text read as one; nothing when it is not exactly such a record. A validator
// that could not be sent back as a header value (a line break, a control character, empty
// after trimming, longer than a header line should be) reads as absent.
std::optional<PartialRecord> parse_record(std::string_view text);

// Makes `staging` ready for downloading `file_name` of `spec`: everything in it but that
// archive and its record goes, and those two go too unless the record belongs to `spec`. The
// record is read only when it is a regular file of at most max_record_bytes (never through a
// link, never waiting on a pipe); any other record is removed with the bytes it described.
// Returns the record and the bytes already on disk (0 and no validators when there is
// nothing to resume). A plain file named like the directory is an Io error and stays; a link
// of that name is removed, never what it points to.
struct Resumable {
    PartialRecord record;
    std::uint64_t bytes = 0;
};
disk::Result<Resumable> prepare_staging(const std::filesystem::path& staging,
                                        std::string_view file_name, const ArchiveSpec& spec);

// The bytes a download of `spec` into `staging`/`file_name` could keep; changes nothing.
std::uint64_t resumable_bytes(const std::filesystem::path& staging, std::string_view file_name,
                              const ArchiveSpec& spec);

// Bytes a stopped download left in the staging folder, as their side record describes them.
struct KeptDownload {
    // The archive's name in the staging folder.
    std::string file_name;
    PartialRecord record;
    // On disk, at most the record's size.
    std::uint64_t bytes = 0;
};

// Every stopped download in `staging`, by file name: each archive with at least one byte on
// disk and a record beside it that prepare_staging would read as one (a regular file of at most
// max_record_bytes, never a link or a pipe). Nothing when `staging` is not a directory (a link
// of that name included). Changes nothing.
std::vector<KeptDownload> kept_downloads(const std::filesystem::path& staging);

// Written before the first byte of a download, replacing any older record at once.
disk::Result<void> write_record(const std::filesystem::path& archive, const PartialRecord& record);

// The bytes on disk can no longer be resumed (installed, or found to be other bytes).
void forget_record(const std::filesystem::path& archive);

} // namespace lumbrin::fetch
