// The one reader of a zip archive's end records and central directory, for bytes fetched by
// range from a server and for the file on disk alike. It reads every field an archive could be
// rebuilt from, and it reads in one of two ways:
// - exactly, as the patch must before it trusts a served archive or the kept one: what passes
//   describes an archive whose entries lie one after another inside the file, before the
//   directory, without overlapping; every doubt is an error text;
// - as the zip library reads an archive it has opened, beside it: the library hands out names
//   with NUL bytes already turned into spaces, which would let a name the installer must
//   refuse pass as another, and it does not tell where each entry's data lies, which is how
//   entries that share data are found. Nothing is refused here that the library took: the
//   shape check (archive_shape) judges what is found, each entry's local header included.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumbrin::zip {

// Where the directory lies, as the end record (or its Zip64 form) says.
struct EndRecord {
    std::uint64_t entries = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    // Where the end records begin (the Zip64 record when there is one): when read exactly, the
    // directory ends exactly there.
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
    // The data's declared sizes and where the entry's local header starts (Zip64 values where
    // the record defers to them).
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    // The central record's own values of the three fields, before any Zip64 value.
    std::uint32_t stored_compressed_size = 0;
    std::uint32_t stored_size = 0;
    std::string extra; // the central record's extra field
    // Read exactly: one past the last byte this entry may use: the next entry's local header,
    // or the directory for the last one in file order.
    std::uint64_t span_end = 0;
    // Read from the file as the zip library reads it: what the local header at local_offset
    // says, read only inside the data area.
    enum class Local {
        Matches,   // its signature, method and name are the central record's
        Outside,   // it, or its name and extra field, would reach past the data area
        Disagrees, // no local header there, or another method or name than the record's
    };
    Local local = Local::Outside;
    // Where the entry's data starts: after the local header's name and extra field. Only
    // meaningful when the local header matches.
    std::uint64_t data_offset = 0;

    // The stored name holds a NUL byte.
    bool name_has_nul() const { return name.find('\0') != std::string::npos; }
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
// Past these a directory is no build's: a few thousand entries take a few hundred KiB. The
// patch refuses sooner than the installer, which takes whatever the zip library opens.
inline constexpr std::uint64_t max_directory_length = 64u << 20;
inline constexpr std::uint64_t max_opened_directory_length = 256u << 20;

// Bytes of the archive away from its end: the Zip64 end record, and for the file on disk the
// directory and local headers too.
struct Zip64Reader {
    virtual ~Zip64Reader() = default;
    virtual std::expected<std::vector<unsigned char>, std::string> read(std::uint64_t offset,
                                                                        std::uint64_t length) = 0;
};

// An archive file on disk, read at offsets; `unreadable` is the text of a failed read.
class FileBytes final : public Zip64Reader {
  public:
    FileBytes(int fd, std::string unreadable) : m_fd(fd), m_unreadable(std::move(unreadable)) {}
    std::expected<std::vector<unsigned char>, std::string> read(std::uint64_t offset,
                                                                std::uint64_t length) override;

  private:
    int m_fd;
    std::string m_unreadable;
};

// Read exactly: what the end of the file says, from `tail` (the file's last bytes, of a file
// of `file_size` bytes). The end record must end the file exactly (its comment reaching the
// last byte). When a Zip64 locator precedes it, `zip64` is asked for the Zip64 record's 56
// bytes at its offset.
std::expected<EndRecord, std::string> read_end_record(std::span<const unsigned char> tail,
                                                      std::uint64_t file_size, Zip64Reader& zip64);

// Read exactly: the `directory` bytes (directory_size bytes from directory_offset) as the end
// record describes them, checked: the count, each record's lengths, Zip64 values where the
// record defers to them, every entry's local header and data inside the area before the
// directory, no two entries sharing bytes.
std::expected<ZipDirectory, std::string> read_directory(std::span<const unsigned char> directory,
                                                        const EndRecord& end,
                                                        std::uint64_t file_size);

// Read exactly, from the file itself (`size` bytes): its end, then its directory. Read errors
// are `file`'s text.
std::expected<ZipDirectory, std::string> read_directory(FileBytes& file, std::uint64_t size);

// Read as the zip library reads the file at `fd`, whose directory it counted `entries` in:
// tries every end record from the end of the file backwards and keeps the first whose
// directory holds exactly `entries` records, then reads each record's local header. Nothing
// when no directory fits.
std::optional<ZipDirectory> read_central_directory(int fd, std::uint64_t entries);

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
