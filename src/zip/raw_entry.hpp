// An entry stored or deflated (all that zip tools make), read from the zip library as its
// stored bytes and turned into the entry's content here: ISA-L inflates and checks the CRC-32
// five times as fast as the library's zlib, which decided the time of an installation. The
// library still reads every structure and hands over only the entry's stored bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <zip.h>

struct inflate_state;

namespace lumbrin::zip {

class RawEntry {
  public:
    // `crc` is the CRC-32 the entry's records give.
    RawEntry(bool deflated, std::uint32_t crc, std::uint64_t compressed_size);
    RawEntry(RawEntry&&) noexcept;
    RawEntry& operator=(RawEntry&&) noexcept;
    ~RawEntry();

    // Up to out.size() bytes of the entry's content, from `file`, the entry opened with
    // ZIP_FL_COMPRESSED; 0 at its end, once the CRC-32 matched.
    // On failure the zip library's own words ("CRC error", "Compressed data invalid"), so an
    // entry read here fails as one the library reads.
    std::expected<std::size_t, std::string> read(zip_file_t* file, std::span<char> out);

  private:
    std::expected<std::size_t, std::string> copy(zip_file_t* file, std::span<char> out);
    std::expected<std::size_t, std::string> inflate(zip_file_t* file, std::span<char> out);
    std::expected<std::size_t, std::string> finish(std::uint32_t crc) const;

    bool m_deflated;
    std::uint32_t m_expected_crc;
    std::uint32_t m_crc = 0;
    std::unique_ptr<inflate_state> m_state;
    std::vector<unsigned char> m_input;
    bool m_input_ended = false;
};

} // namespace lumbrin::zip
