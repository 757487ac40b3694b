#include "updater/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "result/try.hpp"
#include "sys/diagnostics.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

std::string errno_text(int error) {
    return std::strerror(error);
}

UpdaterError install_error(std::string what, int error) {
    return {Kind::Install, std::move(what) + ": " + errno_text(error)};
}

Result<void> run_hook(const StepHook& hook, Step step) {
    if (!hook)
        return {};
    return hook(step);
}

// Flushes to the disk itself. On macOS fsync only reaches the drive, whose cache may still lose
// the new bundle in a power cut after the old one is gone; F_FULLFSYNC asks the drive to write
// out everything it holds, so one call after the files' fsync covers them all. File systems
// that refuse it get fsync, the most they offer.
int flush(int fd) {
#if defined(F_FULLFSYNC)
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(fd);
}

// A rename is only durable once the directory holding it is flushed.
void sync_directory(const fs::path& directory) {
    sys::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        flush(fd.get());
}

Result<void> sync_path(const fs::path& path, int (*sync)(int) = ::fsync) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(install_error("cannot open " + path.string(), errno));
    if (sync(fd.get()) != 0)
        return std::unexpected(install_error("cannot flush " + path.string(), errno));
    return {};
}

Result<void> sync_tree(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_symlink(error))
            continue;
        if (auto synced = sync_path(it->path()); !synced)
            return synced;
    }
    if (error)
        return std::unexpected(
            UpdaterError(Kind::Install, "cannot list " + root.string() + ": " + error.message()));
    return sync_path(root, flush);
}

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
    while (!link.empty()) {
        auto end = link.find('/');
        auto part = link.substr(0, end);
        if (part == "..") {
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

// With the old bundle moved from `target` to `old`: moves `bundle` in, or on failure puts the old
// one back.
Result<void> move_in_or_put_back(const fs::path& bundle, const fs::path& target,
                                 const fs::path& old, const StepHook& hook) {
    auto move_in = [&]() -> Result<void> {
        if (auto step = run_hook(hook, Step::MoveIn); !step)
            return step;
        if (::rename(bundle.c_str(), target.c_str()) != 0)
            return std::unexpected(install_error("cannot move the new launcher into place", errno));
        return {};
    };
    if (auto moved = move_in(); !moved) {
        if (::rename(old.c_str(), target.c_str()) != 0) {
            // Nothing more can be done from here; say where the old launcher is.
            return std::unexpected(
                UpdaterError(Kind::Install,
                             moved.error().detail() + "; the old launcher is at " + old.string()));
        }
        sync_directory(target.parent_path());
        return moved;
    }
    sync_directory(target.parent_path());
    return {};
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

fs::path staging_path(const fs::path& target, std::string_view what) {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, 17> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    std::string name =
        "." + target.filename().string() + "." + std::string(what) + "-" + hex.data();
    return target.parent_path() / name;
}

fs::path staged_next_path(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".next");
}

Result<void> keep_copy(const fs::path& source, const fs::path& kept) {
    const fs::path folder = kept.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(UpdaterError(Kind::Install, "cannot create " + folder.string() +
                                                               ": " + error.message()));
    fs::permissions(folder, fs::perms::owner_all, error);
    const fs::path copy = staging_path(kept, "copy");
    auto attempt = [&]() -> Result<void> {
        std::error_code failed;
        if (fs::is_directory(source, failed))
            fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
                     failed);
        else
            fs::copy_file(source, copy, failed);
        if (failed)
            return std::unexpected(UpdaterError(
                Kind::Install, "cannot keep the running launcher: " + failed.message()));
        auto synced = fs::is_directory(copy, failed) ? sync_tree(copy) : sync_path(copy);
        if (!synced)
            return synced;
        fs::remove_all(kept, failed);
        return move_into_place(copy, kept);
    };
    auto done = attempt();
    if (!done)
        fs::remove_all(copy, error);
    return done;
}

Result<void> move_into_place(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(
            install_error("cannot move " + from.string() + " to " + to.string(), errno));
    sync_directory(to.parent_path());
    return {};
}

Result<void> keep_and_swap_bundle(const fs::path& bundle, const fs::path& target,
                                  const fs::path& kept, const StepHook& hook) {
    if (auto step = run_hook(hook, Step::Flush); !step)
        return step;
    if (auto synced = sync_tree(bundle); !synced)
        return synced;
    std::error_code error;
    fs::create_directories(kept.parent_path(), error);
    if (error)
        return std::unexpected(
            UpdaterError(Kind::Install,
                         "cannot create " + kept.parent_path().string() + ": " + error.message()));
    fs::remove_all(kept, error);
    if (auto step = run_hook(hook, Step::MoveAside); !step)
        return step;
    if (::rename(target.c_str(), kept.c_str()) != 0) {
        if (errno != EXDEV)
            return std::unexpected(install_error("cannot move the old launcher aside", errno));
        // Another volume: a copy is kept, and the swap beside the target goes on as usual.
        TRY(keep_copy(target, kept));
        return swap_bundle(bundle, target, hook);
    }
    sync_directory(kept.parent_path());
    return move_in_or_put_back(bundle, target, kept, hook);
}

Result<void> install_executable(const fs::path& staged, const fs::path& target,
                                const StepHook& hook) {
    auto attempt = [&]() -> Result<void> {
        if (auto step = run_hook(hook, Step::Permissions); !step)
            return step;
        sys::UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0)
            return std::unexpected(install_error("cannot open the new launcher", errno));
        if (::fchmod(fd.get(), 0755) != 0)
            return std::unexpected(install_error("cannot make the new launcher executable", errno));
        if (auto step = run_hook(hook, Step::Flush); !step)
            return step;
        if (flush(fd.get()) != 0)
            return std::unexpected(install_error("cannot flush the new launcher", errno));
        if (auto step = run_hook(hook, Step::Rename); !step)
            return step;
        if (::rename(staged.c_str(), target.c_str()) != 0)
            return std::unexpected(install_error("cannot move the new launcher into place", errno));
        return {};
    };
    auto done = attempt();
    if (!done) {
        ::unlink(staged.c_str());
        return done;
    }
    sync_directory(target.parent_path());
    return {};
}

Result<void> swap_bundle(const fs::path& bundle, const fs::path& target, const StepHook& hook) {
    if (auto step = run_hook(hook, Step::Flush); !step)
        return step;
    if (auto synced = sync_tree(bundle); !synced)
        return synced;

    const fs::path aside = staging_path(target, "old");
    if (auto step = run_hook(hook, Step::MoveAside); !step)
        return step;
    if (::rename(target.c_str(), aside.c_str()) != 0)
        return std::unexpected(install_error("cannot move the old launcher aside", errno));

    TRY(move_in_or_put_back(bundle, target, aside, hook));

    std::error_code error;
    fs::remove_all(aside, error);
    if (error)
        sys::diagnostic("launcher update: could not remove the old launcher at " + aside.string() +
                        ": " + error.message());
    return {};
}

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
        if (status != ARCHIVE_OK)
            return std::unexpected(archive_error(reader.get()));

        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        auto parts = safe_components(name);
        if (!parts || parts->empty())
            return std::unexpected(archive_error("unsafe entry \"" + name + "\""));
        const std::string& first = (*parts)[0];
        if (!top) {
            if (first.size() <= 4 || !first.ends_with(".app"))
                return std::unexpected(
                    archive_error("entry \"" + name + "\" is outside an application bundle"));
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
        if (parts->size() == 1 && type != AE_IFDIR)
            return std::unexpected(archive_error("\"" + name + "\" is not a bundle folder"));

        fs::path out = destination;
        for (const auto& part : *parts)
            out /= part;
        archive_entry_set_pathname(entry, out.c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::unexpected(archive_error(writer.get()));
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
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
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(archive_error(writer.get()));
    if (!top)
        return std::unexpected(archive_error("the archive is empty"));
    return destination / *top;
}

Result<void> install_bundle(const fs::path& archive_path, const fs::path& target,
                            const StepHook& hook) {
    const fs::path staging = staging_path(target, "new");
    auto attempt = [&]() -> Result<void> {
        if (::mkdir(staging.c_str(), 0700) != 0)
            return std::unexpected(install_error("cannot create " + staging.string(), errno));
        auto bundle = TRY(unpack_bundle(archive_path, staging));
        return swap_bundle(bundle, target, hook);
    };
    auto done = attempt();
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove(archive_path, ignored);
    return done;
}

} // namespace lumbrin::updater
