// Reads the central directory of a zip archive straight from its bytes, beside the zip
// library: the library hands out names with NUL bytes already turned into spaces, which would
// let a name the installer must refuse pass as another, and it does not tell where each
// entry's data lies, which is how entries that share data are found. Each entry's local
// header is read too: its name and extra field decide where the data really starts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lumbrin::zip {

struct CentralRecord {
    // The stored name holds a NUL byte.
    bool name_has_nul = false;
    // Where the entry's local record starts, and its data's declared sizes (Zip64 values
    // where the record defers to them).
    std::uint64_t local_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint16_t method = 0;
    // The CRC-32 of the entry's content.
    std::uint32_t crc32 = 0;
    // What the local header at local_offset says, read only inside the data area.
    enum class Local {
        Matches,   // its signature, method and name are the central record's
        Outside,   // it, or its name and extra field, would reach past the data area
        Disagrees, // no local header there, or another method or name than the record's
    };
    Local local = Local::Outside;
    // Where the entry's data starts: after the local header's name and extra field. Only
    // meaningful when the local header matches.
    std::uint64_t data_offset = 0;
};

struct CentralDirectory {
    // Where the directory starts: every entry's data lies before it.
    std::uint64_t offset = 0;
    std::uint64_t file_size = 0;
    // In directory order.
    std::vector<CentralRecord> records;
};

// Tries every end-of-central-directory record from the end of the file backwards, as the zip
// library does, and keeps the first whose directory holds exactly `entries` records, then
// reads each record's local header. Nothing when no directory fits.
std::optional<CentralDirectory> read_central_directory(int fd, std::uint64_t entries);

} // namespace lumbrin::zip
