#include "install/old_builds.hpp"

#include "install/build_index.hpp"
#include "install/layout.hpp"
#include "install/store.hpp"
#include "install/tree_removal.hpp"
#include "install/tree_size.hpp"
#include "result/try.hpp"
#include "sys/file_identity.hpp"
#include "sys/running_programs.hpp"
#include "version/version.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

// What `path` itself is (a link is not followed): nothing when it does not exist.
std::optional<struct stat> entry_status(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

std::optional<sys::FileIdentity> identity_at(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return sys::identity_of(st);
}

// An entry of "versions" named by a valid tag.
struct Entry {
    enum class Kind { Folder, Link, Other };
    std::string version;
    fs::path path;
    Kind kind;
    sys::FileIdentity identity;
};

// The install record, for a caller that deletes every build but the recorded one: a record
// that is there but unreadable must stop it, where elsewhere it reads as nothing installed.
disk::Result<std::optional<CurrentInstall>> installed_record(const fs::path& dir) {
    const Layout layout(dir);
    if (auto record = layout.read_record())
        return record;
    if (TRY(layout.record_exists()))
        return std::unexpected(disk::InstallError::current_unreadable(
            "it names no installed build, so no other build can be told apart from it"));
    return std::nullopt;
}

bool older(const Entry& a, const Entry& b) {
    if (version::is_newer(b.version, a.version))
        return true;
    if (version::is_newer(a.version, b.version))
        return false;
    return a.version < b.version;
}

// The entries of "versions" named like builds, except the installed one, oldest first.
disk::Result<std::vector<Entry>> old_entries(const fs::path& dir) {
    auto installed = TRY(installed_record(dir));
    std::optional<sys::FileIdentity> installed_folder;
    if (installed)
        installed_folder = identity_at(installed->install_path);

    const auto versions = Layout(dir).versions();
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(versions, error);
    if (error == std::errc::no_such_file_or_directory)
        return entries;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        if (!validate_tag(name) || (installed && name == installed->version))
            continue;
        auto st = entry_status(it->path());
        if (!st)
            continue; // gone since the listing
        Entry entry{name, it->path(), Entry::Kind::Other, {st->st_dev, st->st_ino}};
        if (S_ISDIR(st->st_mode))
            entry.kind = Entry::Kind::Folder;
        else if (S_ISLNK(st->st_mode))
            entry.kind = Entry::Kind::Link;
        if (entry.kind == Entry::Kind::Folder && entry.identity == installed_folder)
            continue;
        entries.push_back(std::move(entry));
    }
    if (error)
        return std::unexpected(disk::io_error(error, versions));
    std::sort(entries.begin(), entries.end(), older);
    return entries;
}

// Every folder that holds a running program's executable or working directory, however deep:
// a game started from a script runs the shell, with its build as its working directory.
// Folders are known by identity, not by name: the system names them by the path it found,
// which need not be spelled as ours is (a linked data folder, a case-insensitive volume).
disk::Result<std::set<sys::FileIdentity>> folders_in_use() {
    auto programs = sys::running_programs();
    if (!programs)
        return std::unexpected(disk::InstallError::io("the running programs cannot be listed: " +
                                                      programs.error().message()));
    std::set<fs::path> seen;
    std::set<sys::FileIdentity> in_use;
    // `folder` and every folder above it. A file or folder deleted while in use is gone, but
    // the folders above it may not be.
    auto mark = [&](fs::path folder) {
        for (; !folder.empty() && seen.insert(folder).second; folder = folder.parent_path()) {
            if (auto identity = identity_at(folder))
                in_use.insert(*identity);
            if (folder == folder.parent_path())
                break;
        }
    };
    for (const auto& program : *programs) {
        if (!program.executable.empty())
            mark(program.executable.parent_path());
        mark(program.working_dir);
    }
    return in_use;
}

KeptBuild kept(const Entry& entry, std::string reason) {
    std::uint64_t bytes = 0;
    if (entry.kind == Entry::Kind::Folder)
        bytes = tree_size(entry.path).value_or(0);
    return {entry.version, bytes, std::move(reason)};
}

} // namespace

disk::Result<std::vector<OldBuild>> find_old_builds(const fs::path& dir) {
    std::vector<OldBuild> builds;
    for (const auto& entry : TRY(old_entries(dir))) {
        if (entry.kind == Entry::Kind::Folder)
            builds.push_back({entry.version, TRY(tree_size(entry.path))});
    }
    return builds;
}

disk::Result<BuildRemoval> remove_old_builds(const fs::path& dir) {
    auto entries = TRY(old_entries(dir));
    auto in_use = TRY(folders_in_use());
    BuildRemoval removal;
    for (const auto& entry : entries) {
        if (entry.kind == Entry::Kind::Link) {
            removal.kept.push_back(kept(entry, "it is a symbolic link, not a build folder"));
            continue;
        }
        if (entry.kind == Entry::Kind::Other) {
            removal.kept.push_back(kept(entry, "it is not a build folder"));
            continue;
        }
        if (in_use.contains(entry.identity)) {
            removal.kept.push_back(kept(entry, "the game is running from it"));
            continue;
        }
        auto bytes = tree_size(entry.path);
        if (!bytes) {
            removal.kept.push_back(kept(entry, "it could not be read: " + bytes.error().text()));
            continue;
        }
        // The folder listed must still be the one removed: replaced meanwhile by a link, the
        // link would be removed rather than what it leads to, but it is not ours to remove.
        auto now = entry_status(entry.path);
        if (!now || !S_ISDIR(now->st_mode) || sys::identity_of(*now) != entry.identity) {
            removal.kept.push_back(kept(entry, "it changed while old builds were being removed"));
            continue;
        }
        if (auto removed = remove_tree(entry.path); !removed) {
            removal.kept.push_back(
                kept(entry, "it could not be removed: " + removed.error().text()));
            continue;
        }
        // Its index describes nothing any more; a verify of the build reinstalled under the same
        // tag gets a fresh one from that install.
        std::error_code ignored;
        fs::remove(Layout(dir).index(entry.version), ignored);
        removal.removed.push_back({entry.version, *bytes});
    }
    return removal;
}

} // namespace lumbrin::install
