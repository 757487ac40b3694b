// A zip archive opened for reading, entries addressed by index in the order of the central
// directory. The zip library stays inside the source; each ZipArchive is its own handle on
// the file, so workers unpacking one archive side by side each open their own.
#pragma once

#include "disk/install_error.hpp"
#include "sys/unique_fd.hpp"
#include "zip/zip_directory.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumbrin::zip {

// The decompressed bytes of one entry, read front to back.
class ZipEntryReader {
  public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Up to out.size() bytes; 0 at the end. On failure the zip library's description of it
    // (a damaged stream, a CRC that does not match).
    std::expected<std::size_t, std::string> read(std::span<char> out);

    struct Impl;

  private:
    friend class ZipArchive;
    explicit ZipEntryReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// What the central directory says of one entry.
struct ZipEntryInfo {
    // The stored name; NUL bytes appear as the reader gives them (see name_has_nul).
    std::string_view stored_name;
    // The stored name holds a NUL byte, read from the directory's own bytes.
    bool name_has_nul = false;
    // The entry's external attributes and the system that made it (0 MS-DOS, 3 Unix).
    std::uint8_t system = 0;
    std::uint32_t attributes = 0;
    // The declared sizes of the entry's data, decompressed and as stored.
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
};

class ZipArchive {
  public:
    // Io when the file cannot be opened; Unpack when it is not a readable zip archive.
    static disk::Result<ZipArchive> open(const std::filesystem::path& path);
    // Another handle on the same open file (not the same path, which could have been
    // replaced meanwhile), for a second worker.
    disk::Result<ZipArchive> open_another() const;

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    std::uint64_t entry_count() const;
    // Unpack when the entry cannot be opened (an unsupported method, a damaged local record).
    disk::Result<ZipEntryReader> open_entry(std::uint64_t index);
    // Unpack when the directory's record of the entry cannot be read.
    disk::Result<ZipEntryInfo> entry(std::uint64_t index);
    // The directory as read from the archive's own bytes.
    const ZipDirectory& directory() const;

    struct Impl;

  private:
    static disk::Result<ZipArchive> open_descriptor(sys::UniqueFd fd,
                                                    const std::filesystem::path& path);
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumbrin::zip
