// Downloading a build archive into the staging folder. The archive is never held in memory:
// each frame is on disk before the next one is read, and its SHA-256 is computed beside the
// download from what is already on disk.
//
// A download that stops (network, cancel, a killed launcher) leaves its bytes and a side record
// in the staging folder; the next download of the same archive asks the server for the rest
// only (Range, with If-Range when the server named a validator). A server that sends the whole
// file instead, or whose validator changed, starts it from zero; the whole-file digest still
// decides whether the bytes are the ones the grant names.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "disk/install_error.hpp"
#include "fetch/fetch_options.hpp"
#include "fetch/reply_policy.hpp"
#include "fetch/staging.hpp"

namespace lumbrin::fetch {

// Why a download ended without the archive, beyond the text of its error. A stop is a Final
// failure whose error is Cancelled (the bytes so far are kept).
struct DownloadFailure {
    enum class Kind {
        Final,     // will not heal by trying again: 4xx, digest, disk, a bad address, a stop
        Transient, // the network or the server had trouble; the bytes so far are kept
    };
    Kind kind = Kind::Final;
    disk::InstallError error;
    // Transient: a few words for the player ("connection reset", "server busy (503)").
    std::string reason;
    // Transient: how long the server asked to wait (Retry-After), if it did.
    std::optional<std::chrono::seconds> retry_after;
    // No connection could be made at all (which heals only if it ever worked before).
    bool refused = false;

    bool cancelled() const { return error.kind() == disk::InstallError::Kind::Cancelled; }
};

struct Downloaded {
    std::filesystem::path path;
    // Lower-case hex, already compared with the archive's expected digest.
    std::string sha256;
};

using DownloadResult = std::expected<Downloaded, DownloadFailure>;

// Downloads `url` into `file_name` in options.staging, continuing the bytes an earlier
// download of the same `archive` left there, and removing anything else in the staging folder.
// An archive.size larger than max_unpacked_total is refused (Final) before anything is touched.
// Kept bytes longer than the archive are dropped unread; kept bytes as long as the archive are
// hashed, and a stop ends that hashing too. Never writes more than archive.size bytes: a
// longer body fails at once, a body that ends short of it fails at its end (both Final, the
// bytes no longer resumable). Reserves room for the archive only when the server's length
// agrees with archive.size. A digest that differs from archive.sha256 is Sha256Mismatch
// (Final); the bytes then stay, no longer resumable. A stop requested through options.stop
// ends the transfer within a second. Before the first request, room for what is still to come
// plus the archive's size again (the least the unpacked build will take) is required on the
// disk of options.install_dir; a shortfall, or a disk that fills up during the download, is
// NoSpace.
DownloadResult download_to_tmp(std::string_view file_name, std::string_view url,
                               const ArchiveSpec& archive, const FetchOptions& options);

// The end of an archive, received as the range asked for.
struct ArchiveEnd {
    std::uint64_t offset = 0; // where `bytes` begin in the archive
    std::string bytes;
    Validator validator; // how the server identified the file
};

// What a first request for the end of an archive brought: that end, or the whole archive.
using EndOrWhole = std::variant<ArchiveEnd, Downloaded>;

// Asks for the last `length` bytes of the archive, a range, before anything else is known of
// it, and takes what the server answers: that range, kept in memory; or the whole archive (200
// from a server that does not do ranges, or one part holding every byte), which is then this
// download, taken as download_to_tmp takes a whole file (side record first, so that a stop
// leaves it resumable; digest; the same checks and failures), never dropped to be asked for
// again. Bytes an earlier download left are not resumed: the staging folder is made ready for
// `file_name` and whatever it held of it goes. Any other answer is a Final Download failure.
std::expected<EndOrWhole, DownloadFailure>
download_end_or_whole(std::string_view file_name, std::string_view url, const ArchiveSpec& archive,
                      std::uint64_t length, const FetchOptions& options);

} // namespace lumbrin::fetch
