#include "install/package.hpp"

#include "install/child_process.hpp"
#include "install/store.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>
#include <zip.h>

#include "sys/unique_fd.hpp"

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hash_chunk = 64 * 1024;
// Large enough that one inflate call fills it many times over; reused for every entry.
constexpr std::size_t copy_chunk = 256 * 1024;
// The inflater asks for a few KiB at a time; one read system call per MiB instead.
constexpr std::size_t archive_read_buffer = 1024 * 1024;

constexpr std::uint32_t dos_read_only = 0x01;
constexpr std::uint32_t dos_directory = 0x10;

std::string archive_error_text(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        if (length >= 3) {
            auto second = static_cast<unsigned char>(text[i + 1]);
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                return false;
        }
        i += length;
    }
    return true;
}

bool is_junk_component(std::string_view component) {
    if (!valid_utf8(component))
        return false;
    return component == "__MACOSX" || (component.size() >= 2 && component.starts_with("._"));
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n, size -= static_cast<std::size_t>(n), offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// The reader hands out names with NUL bytes already turned into spaces, which would let a
// name the installer must refuse pass as another. This reads the stored names' bytes straight
// from the central directory that starts at `offset`: true per entry whose name holds a NUL.
std::optional<std::vector<bool>> nul_names_at(int fd, std::uint64_t offset, std::uint64_t size,
                                              std::uint64_t file_size, std::uint64_t entries) {
    if (offset > file_size || size > file_size - offset)
        return std::nullopt;
    std::vector<unsigned char> directory(size);
    if (!read_at(fd, offset, directory.data(), directory.size()))
        return std::nullopt;
    std::vector<bool> nul;
    std::size_t at = 0;
    while (nul.size() < entries) {
        if (directory.size() - at < 46 || le32(&directory[at]) != 0x02014b50)
            return std::nullopt;
        std::size_t name_length = le16(&directory[at + 28]);
        std::size_t record =
            46 + name_length + le16(&directory[at + 30]) + le16(&directory[at + 32]);
        if (directory.size() - at < record)
            return std::nullopt;
        nul.push_back(std::memchr(&directory[at + 46], 0, name_length) != nullptr);
        at += record;
    }
    return nul;
}

// Tries every end-of-central-directory record from the end of the file backwards, as the
// reader does, and keeps the first whose directory holds exactly the reader's entry count.
std::vector<bool> names_with_nul(int fd, std::uint64_t entries) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return {};
    auto file_size = static_cast<std::uint64_t>(st.st_size);
    std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 65535 + 22 + 20));
    std::vector<unsigned char> tail(tail_size);
    std::uint64_t tail_offset = file_size - tail_size;
    if (!read_at(fd, tail_offset, tail.data(), tail.size()))
        return {};
    for (std::size_t pos = tail_size - 22 + 1; pos-- > 0;) {
        const unsigned char* end = &tail[pos];
        if (le32(end) != 0x06054b50)
            continue;
        std::uint64_t count = le16(end + 10);
        std::uint64_t size = le32(end + 12);
        std::uint64_t offset = le32(end + 16);
        if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && pos >= 20 &&
            le32(end - 20) == 0x07064b50) {
            std::array<unsigned char, 56> record{};
            if (!read_at(fd, le64(end - 20 + 8), record.data(), record.size()) ||
                le32(record.data()) != 0x06064b50)
                continue;
            count = le64(&record[32]);
            size = le64(&record[40]);
            offset = le64(&record[48]);
        }
        if (count != entries)
            continue;
        if (auto nul = nul_names_at(fd, offset, size, file_size, entries))
            return *nul;
    }
    return {};
}

std::optional<std::uint32_t> mode_from_attributes(std::uint8_t system, std::uint32_t attributes) {
    if (attributes == 0)
        return std::nullopt;
    if (auto unix_mode = attributes >> 16; unix_mode != 0)
        return unix_mode & 07777;
    // A Unix entry without mode bits carries no permissions at all; applying them would leave
    // a file nobody can read, so it keeps the bits it was created with.
    if (system == ZIP_OPSYS_UNIX)
        return std::nullopt;
    if (system == ZIP_OPSYS_DOS) {
        std::uint32_t mode = (attributes & dos_directory) ? 0775 : 0664;
        if (attributes & dos_read_only)
            mode &= ~0222u;
        return mode;
    }
    return std::nullopt;
}

bool is_directory_name(std::string_view name) {
    return name.ends_with('/') || name.ends_with('\\');
}

// Creates `dir` with its parents (0777 before the mask).
Result<void> make_directories(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(io_error(error, dir));
    return {};
}

Result<void> write_all(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(io_error(errno_code(), path));
        data += n, size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The archive file as the zip reader sees it. Reads go through one large buffer with pread, so
// the reader's many seeks between entries cost no system call and its small reads no copy
// from the kernel each.
class FileSource {
  public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) { zip_error_init(&m_error); }
    ~FileSource() {
        zip_error_fini(&m_error);
        ::close(m_fd);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int fd() const { return m_fd; }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<FileSource*>(state)->handle(data, length, command);
    }

  private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), length);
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
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
        default:
            return fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    zip_int64_t fail(int zip_code, int system_code) {
        zip_error_set(&m_error, zip_code, system_code);
        return -1;
    }

    zip_int64_t read(char* out, zip_uint64_t length) {
        std::uint64_t done = 0;
        while (done < length && m_position < m_size) {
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

    ssize_t pread_some(char* out, std::uint64_t length, std::uint64_t offset) {
        for (;;) {
            ssize_t n = ::pread(m_fd, out, length, static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR) {
                if (n < 0)
                    fail(ZIP_ER_READ, errno);
                return n;
            }
        }
    }

    int m_fd;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    std::unique_ptr<char[]> m_buffer;
    std::uint64_t m_buffer_start = 0;
    std::uint64_t m_buffer_length = 0;
    zip_error_t m_error;
};

} // namespace

struct ZipArchive::Impl {
    ~Impl() {
        // The archive reads through the source until it is discarded.
        if (archive)
            zip_discard(archive);
    }
    std::unique_ptr<FileSource> source;
    zip_t* archive = nullptr;
    // Per entry index: whether the stored name holds a NUL byte (empty when unknown).
    std::vector<bool> nul_names;
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(io_error(errno_code(), path));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto error = errno_code();
        ::close(fd);
        return std::unexpected(io_error(error, path));
    }
    auto impl = std::make_unique<Impl>();
    impl->source = std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));

    zip_error_t error;
    zip_error_init(&error);
    auto unpack_error = [&error] {
        auto text = std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(InstallError::unpack(std::move(text)));
    };
    zip_source_t* source =
        zip_source_function_create(&FileSource::callback, impl->source.get(), &error);
    if (!source)
        return unpack_error();
    impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!impl->archive) {
        zip_source_free(source);
        return unpack_error();
    }
    zip_error_fini(&error);
    auto entries = zip_get_num_entries(impl->archive, 0);
    impl->nul_names = names_with_nul(impl->source->fd(), static_cast<std::uint64_t>(entries));
    return ZipArchive(std::move(impl));
}

ClassifiedName classify_entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || name.starts_with('/'))
        return {EntryName::Unsafe, {}};
    std::vector<std::string_view> kept;
    bool junk = false;
    for (std::size_t start = 0; start <= name.size();) {
        auto slash = name.find('/', start);
        auto component =
            name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        start = slash == std::string_view::npos ? name.size() + 1 : slash + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (kept.empty())
                return {EntryName::Unsafe, {}};
            kept.pop_back();
            continue;
        }
        junk = junk || is_junk_component(component);
        kept.push_back(component);
    }
    if (junk)
        return {EntryName::Junk, {}};
    fs::path relative;
    for (auto component : kept)
        relative /= fs::path(component);
    return {EntryName::Extract, std::move(relative)};
}

Result<void> verify_sha256(const fs::path& path, std::string_view expected) {
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::unexpected(io_error(errno_code(), path));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(InstallError::io("cannot start a SHA-256 computation"));
    std::vector<unsigned char> buffer(hash_chunk);
    for (;;) {
        ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(io_error(errno_code(), path));
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size);
    auto computed = hex(digest.data(), digest_size);
    if (!equal_ignoring_ascii_case(expected, computed))
        return std::unexpected(InstallError::sha256_mismatch(std::string(expected), computed));
    return {};
}

Result<void> extract_skipping_junk(ZipArchive& zip, const fs::path& destination) {
    zip_t* archive = zip.m_impl->archive;
    const auto& nul_names = zip.m_impl->nul_names;
    std::vector<char> buffer(copy_chunk);
    auto entries = static_cast<zip_uint64_t>(zip_get_num_entries(archive, 0));
    for (zip_uint64_t index = 0; index < entries; ++index) {
        ZipFile entry(zip_fopen_index(archive, index, 0));
        if (!entry)
            return std::unexpected(InstallError::unpack(archive_error_text(archive)));
        const char* stored = zip_get_name(archive, index, 0);
        if (!stored)
            return std::unexpected(InstallError::unpack(archive_error_text(archive)));
        std::string_view name(stored);
        if (index < nul_names.size() && nul_names[index])
            continue;
        auto classified = classify_entry_name(name);
        if (classified.kind != EntryName::Extract)
            continue;
        auto out = destination / classified.relative;

        if (is_directory_name(name)) {
            if (auto made = make_directories(out); !made)
                return made;
            continue;
        }

        // Most entries land in a directory that exists already; only a missing one is made.
        constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        int fd = ::open(out.c_str(), flags, 0666);
        if (fd < 0 && errno == ENOENT) {
            if (auto made = make_directories(out.parent_path()); !made)
                return made;
            fd = ::open(out.c_str(), flags, 0666);
        }
        sys::UniqueFd file(fd);
        if (file.get() < 0)
            return std::unexpected(io_error(errno_code(), out));
        for (;;) {
            zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                return std::unexpected(InstallError::io(
                    std::string(zip_error_strerror(zip_file_get_error(entry.get()))) + " (" +
                    out.string() + ")"));
            if (n == 0)
                break;
            if (auto written =
                    write_all(file.get(), buffer.data(), static_cast<std::size_t>(n), out);
                !written)
                return written;
        }

        std::uint8_t system = 0;
        std::uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return std::unexpected(InstallError::unpack(archive_error_text(archive)));
        if (auto mode = mode_from_attributes(system, attributes)) {
            if (::fchmod(file.get(), static_cast<mode_t>(*mode)) != 0)
                return std::unexpected(io_error(errno_code(), out));
        }
        if (file.close() != 0)
            return std::unexpected(io_error(errno_code(), out));
    }
    return {};
}

void strip_quarantine(const fs::path& dir) {
    (void)run_program("xattr", {"-dr", "com.apple.quarantine", dir.string()}, Lookup::SearchPath);
}

Result<fs::path> install_from_file(const fs::path& managed_dir, const fs::path& archive,
                                   std::string_view expected_sha256, std::string_view tag,
                                   const fs::path& seal_checker) {
    if (auto valid = validate_tag(tag); !valid)
        return std::unexpected(valid.error());
    if (auto verified = verify_sha256(archive, expected_sha256); !verified)
        return std::unexpected(verified.error());

    auto destination = managed_dir / "versions" / fs::path(tag);
    std::error_code error;
    if (fs::exists(destination, error)) {
        // Only a directory (or a link in its place) is removed; anything else there is not
        // a build and stops the installation.
        auto type = fs::symlink_status(destination, error).type();
        if (type != fs::file_type::directory && type != fs::file_type::symlink)
            return std::unexpected(
                io_error(std::make_error_code(std::errc::not_a_directory), destination));
        fs::remove_all(destination, error);
        if (error)
            return std::unexpected(io_error(error, destination));
    }
    if (auto made = make_directories(destination); !made)
        return std::unexpected(made.error());

    auto opened = ZipArchive::open(archive);
    if (!opened)
        return std::unexpected(opened.error());
    if (auto extracted = extract_skipping_junk(*opened, destination); !extracted)
        return std::unexpected(extracted.error());
    strip_quarantine(destination);
    if (auto sealed = verify_bundle_seal(destination, seal_checker); !sealed)
        return std::unexpected(sealed.error());
    if (auto recorded = write_current_atomic(managed_dir, {std::string(tag), destination});
        !recorded)
        return std::unexpected(recorded.error());
    return destination;
}

} // namespace lumbrin::install
