#include "zip/raw_entry.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace lumbrin::zip {

namespace {

// The zip library's own wording for its error codes, so that an entry read here fails with
// the same text as one the library reads.
std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The input of one entry's inflater: what the library hands over of the stored bytes.
constexpr std::size_t raw_chunk = 256 * 1024;

} // namespace

RawEntry::RawEntry(bool deflated, std::uint32_t crc, std::uint64_t compressed_size)
    : m_deflated(deflated), m_expected_crc(crc) {
    if (m_deflated) {
        m_state = std::make_unique<inflate_state>();
        isal_inflate_init(m_state.get());
        // A raw deflate stream, with the CRC-32 of its output kept as gzip keeps it: the
        // same checksum as a zip entry's.
        m_state->crc_flag = ISAL_GZIP_NO_HDR;
        m_input.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(compressed_size, 1), raw_chunk)));
    }
}

RawEntry::RawEntry(RawEntry&&) noexcept = default;
RawEntry& RawEntry::operator=(RawEntry&&) noexcept = default;
RawEntry::~RawEntry() = default;

std::expected<std::size_t, std::string> RawEntry::read(zip_file_t* file, std::span<char> out) {
    return m_deflated ? inflate(file, out) : copy(file, out);
}

std::expected<std::size_t, std::string> RawEntry::copy(zip_file_t* file, std::span<char> out) {
    zip_int64_t n = zip_fread(file, out.data(), out.size());
    if (n < 0)
        return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(file))));
    if (n == 0)
        return finish(m_crc);
    m_crc = crc32_gzip_refl(m_crc, reinterpret_cast<unsigned char*>(out.data()),
                            static_cast<std::uint64_t>(n));
    return static_cast<std::size_t>(n);
}

std::expected<std::size_t, std::string> RawEntry::inflate(zip_file_t* file, std::span<char> out) {
    auto& state = *m_state;
    std::size_t produced = 0;
    while (produced < out.size() && state.block_state != ISAL_BLOCK_FINISH) {
        if (state.avail_in == 0 && !m_input_ended) {
            zip_int64_t n = zip_fread(file, m_input.data(), m_input.size());
            if (n < 0)
                return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(file))));
            m_input_ended = n == 0;
            state.next_in = m_input.data();
            state.avail_in = static_cast<std::uint32_t>(n);
        }
        auto room = std::min<std::size_t>(out.size() - produced, UINT32_MAX);
        state.next_out = reinterpret_cast<unsigned char*>(out.data() + produced);
        state.avail_out = static_cast<std::uint32_t>(room);
        int status = isal_inflate(&state);
        std::size_t made = room - state.avail_out;
        produced += made;
        if (status < 0)
            return std::unexpected(zip_code_text(ZIP_ER_COMPRESSED_DATA));
        // The stored bytes ran out before the stream's end.
        if (made == 0 && m_input_ended && state.avail_in == 0 &&
            state.block_state != ISAL_BLOCK_FINISH)
            return std::unexpected(zip_code_text(ZIP_ER_COMPRESSED_DATA));
    }
    if (produced == 0 && state.block_state == ISAL_BLOCK_FINISH)
        return finish(state.crc);
    return produced;
}

std::expected<std::size_t, std::string> RawEntry::finish(std::uint32_t crc) const {
    if (crc != m_expected_crc)
        return std::unexpected(zip_code_text(ZIP_ER_CRC));
    return 0;
}

} // namespace lumbrin::zip
