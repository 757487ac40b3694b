#include "install/build_index.hpp"

#include "disk/disk_space.hpp"
#include "disk/sha256.hpp"
#include "install/layout.hpp"
#include "install/store.hpp"
#include "result/try.hpp"
#include "sys/file.hpp"
#include "zip/archive_shape.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// Indexes of the first form have no digest column; they are still read, for builds installed
// before digests were recorded, and repair rebuilds them from the kept archive.
constexpr std::string_view magic_without_digests = "lumbrin build index 1";
constexpr std::string_view magic = "lumbrin build index 2";
// Far above any build's: a line takes about a hundred bytes, a build a few ten thousand files.
constexpr std::size_t max_index_bytes = 256u << 20;

// Bytes a line could not hold as they are: the separators, controls and the escape itself.
bool needs_escape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%';
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (needs_escape(c)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

template<typename T> std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            out += text[at];
            continue;
        }
        auto byte =
            at + 3 <= text.size() ? number<unsigned>(text.substr(at + 1, 2), 16) : std::nullopt;
        if (!byte || !needs_escape(static_cast<unsigned char>(*byte)))
            return std::nullopt;
        out += static_cast<char>(*byte);
        at += 2;
    }
    return out;
}

// Repair writes where the index says: a path that could lead anywhere but into the build is
// no index's.
bool safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t start = 0; start <= path.size();) {
        auto end = std::min(path.find('/', start), path.size());
        auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto end = line.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

std::string digest_of(std::string_view text) {
    auto hash = disk::Sha256::create();
    if (!hash)
        return {};
    hash->update({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    return hash->finish_hex();
}

bool is_digest(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<IndexEntry> parse_file_line(const std::vector<std::string_view>& line,
                                          bool with_digest) {
    bool link = with_digest && line[0] == "link";
    if (line.size() != (with_digest ? 11u : 10u) || (line[0] != "file" && !link) ||
        line[1].size() != 8)
        return std::nullopt;
    // The digest column stands before the path, which is always last.
    std::string_view digest = with_digest ? line[9] : "-";
    IndexEntry entry;
    auto crc = number<std::uint32_t>(line[1], 16);
    auto size = number<std::uint64_t>(line[2]);
    auto central = number<std::uint64_t>(line[4]);
    auto local = number<std::uint64_t>(line[5]);
    auto data = number<std::uint64_t>(line[6]);
    auto compressed = number<std::uint64_t>(line[7]);
    auto method = number<std::uint16_t>(line[8]);
    auto path = unescape(line.back());
    if (!crc || !size || !central || !local || !data || !compressed || !method || !path ||
        !safe_relative(*path) || (digest != "-" && !is_digest(digest)))
        return std::nullopt;
    // No build unpacks to more: a size beyond it is damage, never something to add up.
    if (*size > zip::max_unpacked_total || *compressed > zip::max_unpacked_total)
        return std::nullopt;
    if (line[3] != "-") {
        auto mode = number<std::uint32_t>(line[3], 8);
        if (link)
            return std::nullopt;
        if (!mode || *mode > 07777)
            return std::nullopt;
        entry.mode = *mode;
    }
    entry.path = std::move(*path);
    entry.crc32 = *crc;
    entry.size = *size;
    entry.central_index = *central;
    entry.local_offset = *local;
    entry.data_offset = *data;
    entry.compressed_size = *compressed;
    entry.method = *method;
    if (digest != "-")
        entry.sha256 = std::string(digest);
    if (link)
        entry.kind = IndexKind::Link;
    return entry;
}

fs::path staged_path(const fs::path& managed_dir, std::string_view tag) {
    auto path = Layout(managed_dir).index(tag);
    path += ".new";
    return path;
}

} // namespace

BuildIndex make_index(std::string_view tag, const UnpackPlan& plan,
                      const zip::ZipDirectory& directory, std::string_view archive_sha256,
                      std::span<const std::string> digests) {
    BuildIndex index;
    index.version = std::string(tag);
    for (char c : archive_sha256)
        index.archive_sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    index.archive_size = directory.file_size;
    index.files.reserve(plan.files.size());
    for (const auto& file : plan.files) {
        IndexEntry entry;
        entry.path = file.relative.generic_string();
        entry.size = file.size;
        entry.mode = file.mode;
        entry.central_index = file.index;
        if (index.files.size() < digests.size())
            entry.sha256 = digests[index.files.size()];
        if (file.link_target)
            entry.kind = IndexKind::Link;
        if (file.index < directory.entries.size()) {
            const auto& record = directory.entries[file.index];
            entry.crc32 = record.crc;
            entry.local_offset = record.local_offset;
            entry.compressed_size = record.compressed_size;
            entry.method = record.method;
            if (record.local == zip::ZipEntry::Local::Matches)
                entry.data_offset = record.data_offset;
        }
        index.files.push_back(std::move(entry));
    }
    return index;
}

std::string render_index(const BuildIndex& index) {
    std::string text;
    text.reserve(64 + index.files.size() * 96);
    text += magic;
    text += "\nversion\t" + escape(index.version);
    text += "\narchive\t" + (index.archive_sha256.empty() ? "-" : escape(index.archive_sha256)) +
            "\t" + std::to_string(index.archive_size) + "\n";
    char crc[9];
    for (const auto& file : index.files) {
        std::snprintf(crc, sizeof crc, "%08x", file.crc32);
        char mode[8] = "-";
        if (file.mode)
            std::snprintf(mode, sizeof mode, "%o", *file.mode);
        text += file.kind == IndexKind::Link ? "link\t" : "file\t";
        text += crc;
        text += "\t" + std::to_string(file.size) + "\t" + mode + "\t" +
                std::to_string(file.central_index) + "\t" + std::to_string(file.local_offset) +
                "\t" + std::to_string(file.data_offset) + "\t" +
                std::to_string(file.compressed_size) + "\t" + std::to_string(file.method) + "\t" +
                (file.sha256.empty() ? "-" : file.sha256) + "\t" + escape(file.path) + "\n";
    }
    text += "sha256\t" + digest_of(text) + "\n";
    return text;
}

std::optional<BuildIndex> parse_index(std::string_view text) {
    if (!text.ends_with('\n'))
        return std::nullopt;
    auto body_end = text.rfind('\n', text.size() - 2);
    if (body_end == std::string_view::npos)
        return std::nullopt;
    auto body = text.substr(0, body_end + 1);
    auto last = text.substr(body_end + 1, text.size() - body_end - 2);
    if (last != "sha256\t" + digest_of(body))
        return std::nullopt;

    auto lines = split(body.substr(0, body.size() - 1), '\n');
    if (lines.size() < 3 || (lines[0] != magic && lines[0] != magic_without_digests))
        return std::nullopt;
    bool with_digests = lines[0] == magic;
    BuildIndex index;
    auto version = split(lines[1], '\t');
    auto archive = split(lines[2], '\t');
    if (version.size() != 2 || version[0] != "version" || archive.size() != 3 ||
        archive[0] != "archive")
        return std::nullopt;
    auto tag = unescape(version[1]);
    auto size = number<std::uint64_t>(archive[2]);
    if (!tag || !validate_tag(*tag) || !size)
        return std::nullopt;
    index.version = std::move(*tag);
    index.archive_size = *size;
    if (archive[1] != "-") {
        if (!is_digest(archive[1]))
            return std::nullopt;
        index.archive_sha256 = std::string(archive[1]);
    }
    index.files.reserve(lines.size() - 3);
    std::uint64_t total = 0;
    for (std::size_t at = 3; at < lines.size(); ++at) {
        auto entry = parse_file_line(split(lines[at], '\t'), with_digests);
        if (!entry)
            return std::nullopt;
        total = disk::saturating_add(total, entry->size);
        index.files.push_back(std::move(*entry));
    }
    if (total > zip::max_unpacked_total)
        return std::nullopt;
    return index;
}

disk::Result<BuildIndex> index_archive(const fs::path& archive, std::string_view tag,
                                       std::string_view archive_sha256, sys::StopToken stop) {
    auto opened = TRY(zip::ZipArchive::open(archive));
    auto plan = TRY(plan_unpacking(opened));
    auto digests = TRY(hash_planned_files(opened, plan, stop));
    return make_index(tag, plan, opened.directory(), archive_sha256, digests);
}

bool has_digests(const BuildIndex& index) {
    return std::all_of(index.files.begin(), index.files.end(),
                       [](const IndexEntry& entry) { return !entry.sha256.empty(); });
}

namespace {

disk::Result<void> write_index(const fs::path& target, const BuildIndex& index) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        return std::unexpected(disk::io_error(error, target.parent_path()));
    auto temporary = target;
    temporary += ".tmp";
    auto written = sys::write_file_atomic(target, temporary, render_index(index));
    if (!written)
        return std::unexpected(disk::io_error(written.error().code, written.error().path));
    return {};
}

} // namespace

disk::Result<void> replace_index(const fs::path& managed_dir, const BuildIndex& index) {
    return write_index(Layout(managed_dir).index(index.version), index);
}

disk::Result<void> stage_index(const fs::path& managed_dir, const BuildIndex& index) {
    return write_index(staged_path(managed_dir, index.version), index);
}

disk::Result<void> commit_index(const fs::path& managed_dir, std::string_view tag) {
    std::error_code error;
    fs::rename(staged_path(managed_dir, tag), Layout(managed_dir).index(tag), error);
    if (error)
        return std::unexpected(disk::io_error(error, Layout(managed_dir).index(tag)));
    return {};
}

void discard_index(const fs::path& managed_dir, std::string_view tag) {
    std::error_code ignored;
    auto staged = staged_path(managed_dir, tag);
    fs::remove(staged, ignored);
    // The folder too when this was its only index: a failed installation leaves nothing.
    fs::remove(staged.parent_path(), ignored);
}

std::expected<BuildIndex, IndexProblem> read_index(const fs::path& managed_dir,
                                                   std::string_view tag) {
    auto path = Layout(managed_dir).index(tag);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return std::unexpected(IndexProblem::Missing);
    auto text = sys::read_small_file(path, max_index_bytes);
    if (!text)
        return std::unexpected(IndexProblem::Damaged);
    auto index = parse_index(*text);
    if (!index || index->version != tag)
        return std::unexpected(IndexProblem::Damaged);
    return std::move(*index);
}

} // namespace lumbrin::install
