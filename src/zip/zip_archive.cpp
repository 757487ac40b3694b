/*
 * Opens a zip through libzip on top of a file source of its own, and hands out entry facts and
 * content readers. ZipArchive::open_descriptor builds the source first, then the library's archive
 * over it, then reads the central directory separately through the same descriptor. open_entry
 * picks the route for the content: RawEntry for stored or deflated entries, the library for the
 * rest. Readers of one archive share its source and buffer without locking; open_another gives an
 * archive with its own.
 */
#include "zip/zip_archive.hpp"

#include "disk/install_error.hpp"
#include "zip/raw_entry.hpp"
#include "zip/zip_directory.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zip.h>

namespace lumbrin::zip {

namespace fs = std::filesystem;

namespace {

// The inflater asks for a few KiB at a time; one read system call per MiB instead.
constexpr std::size_t archive_read_buffer = 1024 * 1024;

std::string archive_error_text(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

// The archive file as the zip reader sees it. Reads go through one large buffer with pread, so
// the reader's many seeks between entries cost no system call and its small reads no copy
// from the kernel each.
class ArchiveFileSource {
  public:
    ArchiveFileSource(sys::UniqueFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {
        zip_error_init(&m_error);
    }
    ~ArchiveFileSource() { zip_error_fini(&m_error); }
    // The library keeps this object's address as the callback's state, and a copy would free
    // m_error twice.
    ArchiveFileSource(const ArchiveFileSource&) = delete;
    ArchiveFileSource& operator=(const ArchiveFileSource&) = delete;

    int fd() const { return m_fd.get(); }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<ArchiveFileSource*>(state)->handle(data, length, command);
    }

  private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), length);
        // ZipArchive::Impl owns this object and its descriptor, so the library's free has nothing
        // to release here.
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t))
                return fail(ZIP_ER_INVAL, 0);
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = m_size;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_SEEK: {
            // Reads the seek request from data and yields the new absolute position; a bad request
            // or a target outside the file leaves its error in m_error.
            auto position =
                zip_source_seek_compute_offset(m_position, m_size, data, length, &m_error);
            if (position < 0)
                return -1;
            m_position = static_cast<std::uint64_t>(position);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(m_position);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            // An empty download is no archive, not an archive without entries.
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // A command handled above has to be named here too, or the library takes it as
            // unsupported. The -1 ends the list.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        default:
            return fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    // The library sees only -1 and asks for the cause with ZIP_SOURCE_ERROR, so the error is set
    // first.
    zip_int64_t fail(int zip_code, int system_code) {
        zip_error_set(&m_error, zip_code, system_code);
        return -1;
    }

    // Serves bytes from the buffer, refilling it at the current position when that lies outside.
    // With bytes 0 to 1048575 buffered, a read of 1000 from 1048000 takes 576 from the buffer,
    // then 424 after a refill at 1048576.
    zip_int64_t read(char* out, zip_uint64_t length) {
        std::uint64_t done = 0;
        while (done < length && m_position < m_size) {
            // False for a source not yet read, as the buffer's length starts at zero.
            bool buffered =
                m_position >= m_buffer_start && m_position < m_buffer_start + m_buffer_length;
            if (!buffered && length - done >= archive_read_buffer) {
                // Large reads skip the buffer.
                auto n = pread_some(out + done, length - done, m_position);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                done += static_cast<std::uint64_t>(n), m_position += static_cast<std::uint64_t>(n);
                continue;
            }
            if (!buffered) {
                if (!m_buffer)
                    m_buffer = std::make_unique<char[]>(archive_read_buffer);
                auto n = pread_some(m_buffer.get(), archive_read_buffer, m_position);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                m_buffer_start = m_position;
                m_buffer_length = static_cast<std::uint64_t>(n);
            }
            auto offset = m_position - m_buffer_start;
            auto n = std::min(length - done, m_buffer_length - offset);
            std::memcpy(out + done, m_buffer.get() + offset, n);
            done += n, m_position += n;
        }
        return static_cast<zip_int64_t>(done);
    }

    // One read that may return less than length, so the caller loops. An interrupted call is
    // repeated here; other failures are recorded in m_error before -1 goes back.
    ssize_t pread_some(char* out, std::uint64_t length, std::uint64_t offset) {
        for (;;) {
            ssize_t n = ::pread(m_fd.get(), out, length, static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR) {
                if (n < 0)
                    fail(ZIP_ER_READ, errno);
                return n;
            }
        }
    }

    sys::UniqueFd m_fd;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    std::unique_ptr<char[]> m_buffer;
    std::uint64_t m_buffer_start = 0;
    std::uint64_t m_buffer_length = 0;
    zip_error_t m_error;
};

} // namespace

struct ZipEntryReader::Impl {
    // An entry the library could not open (encrypted, a method it lacks) has no file.
    ~Impl() {
        if (file)
            zip_fclose(file);
    }
    zip_file_t* file = nullptr;
    // Set for the entries read raw; any other kind the library reads and checks itself.
    std::optional<RawEntry> raw;
};

// Impl is complete only in this file, and unique_ptr needs it whole to destroy it, so these
// members are defined here. A moved-from reader has no Impl and must not be read.
ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::expected<std::size_t, std::string> ZipEntryReader::read(std::span<char> out) {
    if (m_impl->raw)
        return m_impl->raw->read(m_impl->file, out);
    zip_int64_t n = zip_fread(m_impl->file, out.data(), out.size());
    if (n < 0)
        return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(m_impl->file))));
    return static_cast<std::size_t>(n);
}

struct ZipArchive::Impl {
    // The body runs before the members are destroyed, so source is still alive while the library
    // closes and frees it through the callback.
    ~Impl() {
        // The archive reads through the source until it is discarded.
        if (archive)
            zip_discard(archive);
    }
    std::unique_ptr<ArchiveFileSource> source;
    zip_t* archive = nullptr;
    ZipDirectory directory;
    std::filesystem::path path;
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

disk::Result<ZipArchive> ZipArchive::open(const fs::path& path) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(disk::io_error(disk::errno_code(), path));
    return open_descriptor(std::move(fd), path);
}

disk::Result<ZipArchive> ZipArchive::open_another() const {
    // The duplicate refers to the same open file even if the path now names another. It shares the
    // file offset too, which pread ignores.
    sys::UniqueFd fd(::fcntl(m_impl->source->fd(), F_DUPFD_CLOEXEC, 0));
    if (!fd)
        return std::unexpected(disk::io_error(disk::errno_code(), m_impl->path));
    return open_descriptor(std::move(fd), m_impl->path);
}

disk::Result<ZipArchive> ZipArchive::open_descriptor(sys::UniqueFd fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(disk::io_error(disk::errno_code(), path));
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->source =
        std::make_unique<ArchiveFileSource>(std::move(fd), static_cast<std::uint64_t>(st.st_size));

    zip_error_t error;
    zip_error_init(&error);
    // Copies the text before the error is freed. It finalizes error, so a path calls it once at
    // most and then returns.
    auto unpack_error = [&error] {
        auto text = std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(disk::InstallError::unpack(std::move(text)));
    };
    // The library gets a bare pointer; it stays good when impl moves, as the source lives on the
    // heap.
    zip_source_t* source =
        zip_source_function_create(&ArchiveFileSource::callback, impl->source.get(), &error);
    if (!source)
        return unpack_error();
    impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!impl->archive) {
        // A failed open leaves the source with the caller; a successful one passes it to the
        // archive, which frees it on discard.
        zip_source_free(source);
        return unpack_error();
    }
    zip_error_fini(&error);
    // The library's count decides which end record is accepted, so that both sides hold as many
    // entries and one index can serve both.
    auto entries = zip_get_num_entries(impl->archive, 0);
    auto directory =
        read_central_directory(impl->source->fd(), static_cast<std::uint64_t>(entries));
    if (!directory)
        return std::unexpected(disk::InstallError::unpack(
            "the central directory does not match the archive's end record"));
    impl->directory = std::move(*directory);
    return ZipArchive(std::move(impl));
}

std::uint64_t ZipArchive::entry_count() const {
    return static_cast<std::uint64_t>(zip_get_num_entries(m_impl->archive, 0));
}

disk::Result<ZipEntryReader> ZipArchive::open_entry(std::uint64_t index) {
    auto impl = std::make_unique<ZipEntryReader::Impl>();
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr auto known =
        ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
    // RawEntry needs the method, CRC and compressed size, so all must be known. A failed stat, as
    // for an index past the end, gives false and leaves zip_fopen_index to report the error.
    bool raw = zip_stat_index(m_impl->archive, index, 0, &stat) == 0 &&
               (stat.valid & known) == known && stat.encryption_method == ZIP_EM_NONE &&
               (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
    // The flag and impl->raw must agree: RawEntry takes stored bytes, while the library's route
    // has to yield content already unpacked.
    impl->file = zip_fopen_index(m_impl->archive, index, raw ? ZIP_FL_COMPRESSED : 0);
    if (!impl->file)
        return std::unexpected(disk::InstallError::unpack(archive_error_text(m_impl->archive)));
    if (raw)
        impl->raw.emplace(stat.comp_method == ZIP_CM_DEFLATE, stat.crc, stat.comp_size);
    return ZipEntryReader(std::move(impl));
}

// The reference points into Impl, so it survives a move of the archive but not its destruction.
const ZipDirectory& ZipArchive::directory() const {
    return m_impl->directory;
}

disk::Result<ZipEntryInfo> ZipArchive::entry(std::uint64_t index) {
    zip_t* archive = m_impl->archive;
    const char* stored = zip_get_name(archive, index, 0);
    if (!stored)
        return std::unexpected(disk::InstallError::unpack(archive_error_text(archive)));
    ZipEntryInfo info;
    info.stored_name = stored;
    if (index >= m_impl->directory.entries.size())
        return std::unexpected(disk::InstallError::unpack("no such entry"));
    // Sizes and the NUL flag come from the separately read directory, the system and attributes
    // from the library; the shared index joins them.
    const auto& record = m_impl->directory.entries[index];
    info.name_has_nul = record.name_has_nul();
    info.size = record.size;
    info.compressed_size = record.compressed_size;
    if (zip_file_get_external_attributes(archive, index, 0, &info.system, &info.attributes) != 0)
        return std::unexpected(disk::InstallError::unpack(archive_error_text(archive)));
    return info;
}

} // namespace lumbrin::zip
