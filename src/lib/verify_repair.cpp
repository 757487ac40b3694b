// verify_game and repair_game: reading every file of the installed build against the index
// written when it was installed, and restoring the damaged and missing ones from the kept
// archive or, failing that, from byte ranges of the same build on the gate.
//
// Both hold OpLock for their whole run, as update and play do: a verify beside an update
// would read a build being replaced, and a repair beside play would write files the game
// is reading.
#include <algorithm>
#include <optional>

#include <fcntl.h>

#include "disk/disk_space.hpp"
#include "disk/sha256.hpp"
#include "gate/gate_error.hpp"
#include "gate/grant.hpp"
#include "gate/platform.hpp"
#include "install/build_index.hpp"
#include "install/build_tree.hpp"
#include "install/layout.hpp"
#include "install/seal.hpp"
#include "install/store.hpp"
#include "lib/commands.hpp"
#include "lib/progress_event.hpp"
#include "patch/kept_archive.hpp"
#include "result/try.hpp"
#include "sys/unique_fd.hpp"
#include "sys/user_activity.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"
#include "verify/repair.hpp"
#include "verify/verify_build.hpp"

namespace lumbrin::lib {

namespace {

namespace fs = std::filesystem;

// The installed build and its index, or the line that says why it cannot be checked.
struct Indexed {
    install::CurrentInstall installed;
    install::BuildIndex index;
};

CommandResult<Indexed> installed_index(const fs::path& dir,
                                       const std::optional<install::CurrentInstall>& installed) {
    if (!installed)
        return std::unexpected("the game is not installed");
    auto index = install::read_index(dir, installed->version);
    if (!index) {
        if (index.error() == install::IndexProblem::Missing)
            return std::unexpected(
                "this build was installed without a list of its files, so they cannot be "
                "checked; installing it again with Update makes one");
        return std::unexpected("the list of this build's files (" +
                               install::Layout(dir).index(installed->version).string() +
                               ") is damaged, so the files cannot be checked against it");
    }
    return Indexed{*installed, std::move(*index)};
}

// Paths as the page shows them: a name that is not UTF-8 still shows, with its odd bytes
// replaced.
nlohmann::ordered_json paths_of(const std::vector<const install::IndexEntry*>& entries) {
    auto list = nlohmann::ordered_json::array();
    for (const auto* entry : entries)
        list.push_back(text::to_valid_utf8(entry->path));
    return list;
}

std::vector<const install::IndexEntry*> to_restore(const verify::VerifyReport& report) {
    auto entries = report.damaged;
    entries.insert(entries.end(), report.missing.begin(), report.missing.end());
    return entries;
}

std::uint64_t content_bytes(const std::vector<const install::IndexEntry*>& entries) {
    std::uint64_t total = 0;
    for (const auto* entry : entries)
        total = disk::saturating_add(total, entry->size);
    return total;
}

CommandResult<verify::VerifyReport> scan(const Indexed& indexed, EventSink* events,
                                         sys::StopToken stop) {
    verify::VerifyOptions options;
    options.stop = stop;
    if (events) {
        options.progress = [events](std::uint64_t done, std::uint64_t total) {
            events->emit(verify_progress_event, ProgressEvent{done, total}.to_json());
        };
    }
    return TRY(verify::verify_files(indexed.installed.install_path, indexed.index.files, options));
}

bool same_digest(std::string_view a, std::string_view b) {
    return text::equal_ignoring_ascii_case(a, b);
}

// The kept archive, when it is still the one the build was installed from: its record and its
// bytes' digest both match the index. `fd` is left open on it for reading its entries.
std::optional<patch::KeptArchive> matching_kept(const fs::path& dir,
                                                const install::BuildIndex& index, sys::UniqueFd& fd,
                                                sys::StopToken stop) {
    auto kept = patch::kept_archive(dir);
    if (!kept || index.archive_sha256.empty() || !same_digest(kept->sha256, index.archive_sha256) ||
        kept->size != index.archive_size)
        return std::nullopt;
    fd = sys::UniqueFd(::open(kept->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !disk::verify_sha256(kept->path, index.archive_sha256, stop))
        return std::nullopt;
    return kept;
}

// An index written before files' digests were recorded, made again with them from the kept
// archive and put in force; the index as it was when there is no archive to make it from.
CommandResult<install::BuildIndex> with_digests(const fs::path& dir, install::BuildIndex index,
                                                sys::StopToken stop) {
    if (install::has_digests(index))
        return index;
    sys::UniqueFd fd;
    auto kept = matching_kept(dir, index, fd, stop);
    if (!kept) {
        if (stop.stop_requested())
            return std::unexpected(CommandError::cancelled());
        return index;
    }
    auto rebuilt = install::index_archive(kept->path, index.version, index.archive_sha256, stop);
    if (!rebuilt) {
        if (rebuilt.error().kind() == disk::InstallError::Kind::Cancelled)
            return std::unexpected(CommandError::cancelled());
        return index;
    }
    // Failing to keep it only means making it again next time.
    (void)install::replace_index(dir, *rebuilt);
    return std::move(*rebuilt);
}

// The same build's archive on the gate, under a fresh grant.
CommandResult<verify::RangeReader> gate_source(CallEnvironment& env, const Indexed& indexed) {
    const auto& base_url = env.gate_url();
    auto credential = TRY(env.download_credential());
    auto grant = gate::request_download(base_url, credential, gate::Platform::mac.key);
    if (!grant)
        return std::unexpected(gate::download_error(grant.error()));
    const auto& index = indexed.index;
    if (index.archive_sha256.empty() || !same_digest(grant->sha256, index.archive_sha256) ||
        grant->size != index.archive_size)
        return std::unexpected(CommandError::damaged(
            "the gate now serves another build than the installed " + indexed.installed.version +
            ": update the game instead of repairing it"));
    return verify::fetched_ranges(grant->url, grant->size, env.stop(), env.download_limit());
}

} // namespace

CommandResult<nlohmann::ordered_json> verify_game(CallEnvironment& env) {
    auto op_lock = TRY(env.wait_for_op_lock());
    const auto stop = env.stop();
    if (stop.stop_requested())
        return std::unexpected(CommandError::cancelled());
    const sys::UserActivity activity("verifying the game");
    const auto& dir = op_lock.managed_dir();
    auto indexed = TRY(installed_index(dir, env.installed()));
    auto report = TRY(scan(indexed, &env.events(), stop));
    return nlohmann::ordered_json{
        {"checked", report.checked},
        {"damaged", paths_of(report.damaged)},
        {"missing", paths_of(report.missing)},
        {"unreadable", paths_of(report.unreadable)},
        // What a repair would write: the page shows it before offering one.
        {"repairBytes", content_bytes(to_restore(report))},
    };
}

CommandResult<nlohmann::ordered_json> repair_game(CallEnvironment& env) {
    auto op_lock = TRY(env.wait_for_op_lock());
    const auto stop = env.stop();
    if (stop.stop_requested())
        return std::unexpected(CommandError::cancelled());
    const sys::UserActivity activity("repairing the game");
    const auto& dir = op_lock.managed_dir();
    auto indexed = TRY(installed_index(dir, env.installed()));
    const auto& build = indexed.installed.install_path;
    if (!install::is_own_build_folder(dir, indexed.installed.version, build))
        return std::unexpected(CommandError::damaged(
            "the installed build's folder " + text::quote(build.string()) +
            " is not a folder of its own in the launcher's versions folder, so it is not "
            "repaired: update the game instead"));
    indexed.index = TRY(with_digests(dir, std::move(indexed.index), stop));
    verify::remove_repair_leftovers(build, indexed.index);
    auto report = TRY(scan(indexed, nullptr, stop));
    auto entries = to_restore(report);

    std::string source = "none";
    if (!entries.empty()) {
        if (!install::has_digests(indexed.index))
            return std::unexpected(CommandError::damaged(
                "the list of this build's files has no SHA-256 digests to check repaired files "
                "against, and the archive it was installed from is no longer kept: update the "
                "game instead of repairing it"));
        sys::UniqueFd kept_fd;
        std::optional<verify::RangeReader> reader;
        if (matching_kept(dir, indexed.index, kept_fd, stop))
            reader = verify::file_ranges(kept_fd.get());
        source = "archive";
        if (!reader) {
            if (stop.stop_requested())
                return std::unexpected(CommandError::cancelled());
            reader = TRY(gate_source(env, indexed));
            source = "gate";
        }
        verify::RepairOptions options;
        options.stop = stop;
        options.progress = [&events = env.events()](std::uint64_t done, std::uint64_t total) {
            events.emit(repair_progress_event, ProgressEvent{done, total}.to_json());
        };
        TRY(verify::restore_files(build, entries, *reader, options));
        // As after an installation: the bundles' seals decide whether the build may start.
        TRY(install::verify_bundle_seal(build));
    }
    return nlohmann::ordered_json{
        {"checked", report.checked},
        {"repaired", paths_of(entries)},
        {"unreadable", paths_of(report.unreadable)},
        {"source", source},
        {"repairBytes", content_bytes(entries)},
    };
}

} // namespace lumbrin::lib
