/*
 * Unpacks a gzip-compressed tar through libarchive, a reader feeding a disk writer entry by entry.
 * unpack_bundle checks each header before anything of that entry is written: safe_components vets
 * the name, the first entry fixes the bundle's folder name that later ones must share, and
 * link_stays_inside vets symbolic links. Only then is the entry's path rewritten below the
 * destination and its data copied. A failure returns at once as ArchiveInvalid, with the two
 * handles freed by their deleters and earlier entries left on disk.
 */
#include "updater/bundle_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

// The entry's name split into components, without "." components; nullopt when it is absolute
// or climbs with "..".
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    while (!name.empty()) {
        auto end = name.find('/');
        auto part = name.substr(0, end);
        if (part == "..")
            return std::nullopt;
        // Empty parts come from doubled or trailing slashes: "./A.app//Contents/" gives A.app and
        // Contents, while "./" gives an empty list, which the caller refuses.
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        name.remove_prefix(end + 1);
    }
    return parts;
}

// Whether a relative link at `entry` (components) pointing at `link` stays inside the bundle,
// that is below the entry's first component.
bool link_stays_inside(const std::vector<std::string>& entry, std::string_view link) {
    if (link.empty() || link.front() == '/')
        return false;
    // The link resolves from the entry's folder; the bundle folder is depth 1.
    std::size_t depth = entry.size() - 1;
    // `entry` must not be empty, or the depth above would wrap. For A.app/Contents/link the depth
    // starts at 2: "../x" drops to 1 and climbs back to 2, while "../../x" meets its second ".."
    // at depth 1 and is refused.
    while (!link.empty()) {
        auto end = link.find('/');
        auto part = link.substr(0, end);
        if (part == "..") {
            // Tested at each step, not on the final depth, so a link that leaves the bundle and
            // comes back, such as "../../A.app/x" from that entry, is refused too.
            if (depth <= 1)
                return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (end == std::string_view::npos)
            break;
        link.remove_prefix(end + 1);
    }
    return true;
}

struct ArchiveReader {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriter {
    void operator()(archive* a) const { archive_write_free(a); }
};

UpdaterError archive_error(std::string what) {
    return {Kind::ArchiveInvalid, std::move(what)};
}

UpdaterError archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return archive_error(text ? text : "unreadable archive");
}

} // namespace

Result<fs::path> unpack_bundle(const fs::path& archive_path, const fs::path& destination) {
    std::unique_ptr<archive, ArchiveReader> reader(archive_read_new());
    std::unique_ptr<archive, ArchiveWriter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return std::unexpected(archive_error("cannot start the unpacker"));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Owners are not restored, nor extended attributes: only what the bundle needs to run.
    // Absolute names are refused below; each entry is then written to an absolute path built
    // from its checked components, so libarchive's own absolute-path guard cannot be used.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(archive_error(reader.get()));

    std::optional<std::string> top;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN, with which libarchive could go on, ends the unpacking too; the calls below
        // are held to the same strictness.
        if (status != ARCHIVE_OK)
            return std::unexpected(archive_error(reader.get()));

        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        auto parts = safe_components(name);
        if (!parts || parts->empty())
            return std::unexpected(archive_error("unsafe entry \"" + name + "\""));
        const std::string& first = (*parts)[0];
        if (!top) {
            // More than four characters are required so that a folder named just ".app" is
            // refused.
            if (first.size() <= 4 || !first.ends_with(".app"))
                return std::unexpected(
                    archive_error("entry \"" + name + "\" is outside an application bundle"));
            // A copy is kept because `first` refers into `parts`, which ends with this pass.
            top = first;
        } else if (first != *top) {
            return std::unexpected(
                archive_error("entry \"" + name + "\" is outside the bundle " + *top));
        }
        if (archive_entry_hardlink(entry))
            return std::unexpected(archive_error("hard link \"" + name + "\""));
        auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (!link || !link_stays_inside(*parts, link))
                return std::unexpected(archive_error("link \"" + name + "\" leaves the bundle"));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(archive_error("special file \"" + name + "\""));
        }
        // With one component the entry is the bundle itself; a file or link there would take the
        // place of the folder the caller is promised.
        if (parts->size() == 1 && type != AE_IFDIR)
            return std::unexpected(archive_error("\"" + name + "\" is not a bundle folder"));

        fs::path out = destination;
        for (const auto& part : *parts)
            out /= part;
        archive_entry_set_pathname(entry, out.c_str());
        // The mask drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected(archive_error(writer.get()));
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // Each block carries its own offset, which is passed on so that gaps in a sparse file
            // stay in place; `block` belongs to the reader and holds only until the next read.
            for (;;) {
                int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return std::unexpected(archive_error(reader.get()));
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return std::unexpected(archive_error(writer.get()));
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::unexpected(archive_error(writer.get()));
    }
    // libarchive puts off some work, such as folder times and permissions, until the writer
    // closes, so its failure shows here and not at the entry.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(archive_error(writer.get()));
    if (!top)
        return std::unexpected(archive_error("the archive is empty"));
    return destination / *top;
}

} // namespace lumbrin::updater
