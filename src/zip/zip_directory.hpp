// A zip archive's end record and central directory read from bytes in memory, with every
// field an archive could be rebuilt from, and checked before anything is trusted: the bytes
// may come from a server (the end of an archive fetched by range) or from a file on disk that
// something else may have changed. What passes here describes an archive whose entries lie
// one after another inside the file, before the directory, without overlapping.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace lumbrin::zip {

// Where the directory lies, as the end record (or its Zip64 form) says.
struct EndRecord {
    std::uint64_t entries = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // Where the end records begin (the Zip64 record when there is one): the directory must
    // end exactly there.
    std::uint64_t end_offset = 0;
};

struct ZipEntry {
    std::string name;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    // The central record's own values of the three fields, before any Zip64 value.
    std::uint32_t stored_compressed_size = 0;
    std::uint32_t stored_size = 0;
    std::string extra; // the central record's extra field
    // One past the last byte this entry may use: the next entry's local header, or the
    // directory for the last one in file order.
    std::uint64_t span_end = 0;
};

struct ZipDirectory {
    EndRecord end;
    std::uint64_t file_size = 0;
    std::vector<ZipEntry> entries; // in directory order
};

// The most bytes that can follow the start of the end record: the record, its longest comment.
inline constexpr std::uint64_t max_end_record_length = 22 + 65535;
// The bytes read from a file's end that are sure to hold the end record and the Zip64
// locator, whatever the comment.
inline constexpr std::uint64_t end_search_length = max_end_record_length + 20;
// The Zip64 end record's fixed part, which is all that is read of it.
inline constexpr std::uint64_t zip64_end_record_length = 56;
// Past this a directory is no build's: a few thousand entries take a few hundred KiB.
inline constexpr std::uint64_t max_directory_length = 64u << 20;

// What the end of the file says, from `tail` (the file's last bytes, of a file of `file_size`
// bytes). The end record must end the file exactly (its comment reaching the last byte). When
// it defers to a Zip64 record, `zip64` is asked for that record's 56 bytes at its offset.
struct Zip64Reader {
    virtual ~Zip64Reader() = default;
    virtual std::expected<std::vector<unsigned char>, std::string> read(std::uint64_t offset,
                                                                        std::uint64_t length) = 0;
};
std::expected<EndRecord, std::string> read_end_record(std::span<const unsigned char> tail,
                                                      std::uint64_t file_size, Zip64Reader& zip64);

// Reads the `directory` bytes (directory_size bytes from directory_offset) as the end record
// describes them and checks them: the count, each record's lengths, Zip64 values where the
// record defers to them, every entry's local header and data inside the area before the
// directory, no two entries sharing bytes.
std::expected<ZipDirectory, std::string> read_directory(std::span<const unsigned char> directory,
                                                        const EndRecord& end,
                                                        std::uint64_t file_size);

// The local header an encoder that copies the central record's fields would write for `entry`:
// the same fields and extra field; with `zero_sizes` the CRC-32 and sizes left 0, as encoders
// that write a data descriptor do.
std::string local_header_from_central(const ZipEntry& entry, bool zero_sizes);

std::uint16_t le16(const unsigned char* p);
std::uint32_t le32(const unsigned char* p);
std::uint64_t le64(const unsigned char* p);

inline constexpr std::uint32_t local_header_signature = 0x04034b50;
inline constexpr std::uint64_t local_header_fixed = 30;

} // namespace lumbrin::zip
