#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "fetch/download.hpp"
#include "fetch/reply_policy.hpp"
#include "gate/grant.hpp"
#include "gate/platform.hpp"
#include "install/layout.hpp"
#include "install/package.hpp"
#include "install/store.hpp"
#include "lib/commands.hpp"
#include "lib/download_info.hpp"
#include "lib/locks.hpp"
#include "lib/progress_event.hpp"
#include "patch/kept_archive.hpp"
#include "patch/patch.hpp"
#include "result/try.hpp"
#include "sys/diagnostics.hpp"
#include "sys/stop.hpp"
#include "sys/user_activity.hpp"
#include "version/version.hpp"

namespace lumbrin::lib {

namespace {

using namespace std::chrono_literals;

// Tries of one download in all, and the longest wait a server's Retry-After may impose.
constexpr int max_tries = 5;
constexpr std::chrono::seconds retry_after_cap = 60s;

// 1, 2, 4, 8 s after the first, second, third and fourth failed try.
std::chrono::seconds backoff(int failed_tries) {
    return std::chrono::seconds(1 << std::min(failed_tries - 1, 3));
}

// Waits `wait`; false as soon as a stop is requested, also during the wait. The token is looked
// at every 20 ms: a stop needs no waking callback, and a cancel ends the wait as quickly as it
// ends a download.
bool wait_unless_stopped(std::chrono::seconds wait, sys::StopToken stop) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!stop.stop_requested()) {
        auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 20ms));
    }
    return false;
}

// Progress across tries never goes backwards: bytes the page was already shown are not shown
// again when a try starts over.
class MonotonicProgress {
  public:
    explicit MonotonicProgress(EventSink& events) : m_events(events) {}

    void operator()(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        if (m_shown && downloaded <= m_high)
            return;
        m_shown = true;
        m_high = downloaded;
        m_events.emit(update_progress_event, ProgressEvent{downloaded, total}.to_json());
    }

  private:
    EventSink& m_events;
    bool m_shown = false;
    std::uint64_t m_high = 0;
};

// Announces "update-retrying" and waits; false when a stop came meanwhile.
bool announce_and_wait(EventSink& events, std::chrono::seconds wait, const std::string& reason,
                       sys::StopToken stop) {
    nlohmann::ordered_json retrying = {{"seconds", wait.count()}, {"reason", reason}};
    events.emit(update_retrying_event, retrying.dump());
    sys::log_line("update: trying again in " + std::to_string(wait.count()) + " s: " + reason);
    return wait_unless_stopped(wait, stop);
}

// Why a grant request that failed may succeed later (the gate busy, or the connection lost on
// the way), in a few words; nothing when trying again cannot help.
std::optional<std::string> transient_grant_failure(const gate::GateError& error) {
    if (error.kind() == gate::GateError::Kind::Network)
        return "the gate could not be reached";
    if (error.kind() != gate::GateError::Kind::HttpStatus)
        return std::nullopt;
    return fetch::retryable_status(error.status());
}

// The staging folder and the managed folder's disk, for any fetch of an archive.
fetch::FetchOptions fetch_options(const std::filesystem::path& dir, sys::StopToken stop,
                                  http::RateLimit limit) {
    fetch::FetchOptions options;
    options.staging = install::Layout(dir).staging();
    options.install_dir = dir;
    options.stop = stop;
    options.limit = std::move(limit);
    return options;
}

// Asks for a grant, trying again on the archive's schedule after failures that may heal, and
// checks its tag; the error the command answers on failure.
std::expected<gate::DownloadGrant, CommandError>
grant_for(std::string_view base_url, const gate::DownloadCredential& credential, EventSink& events,
          sys::StopToken stop) {
    for (int tried = 1;; ++tried) {
        auto grant = gate::request_download(base_url, credential, gate::Platform::mac.key);
        if (grant) {
            TRY(install::validate_tag(grant->version));
            return std::move(*grant);
        }
        auto reason = transient_grant_failure(grant.error());
        if (!reason || tried >= max_tries)
            return std::unexpected(CommandError(gate::download_error(grant.error())));
        if (!announce_and_wait(events, backoff(tried), *reason, stop))
            return std::unexpected(CommandError::cancelled());
    }
}

// Downloads the granted archive, trying again after failures that may heal, with a fresh
// grant each time (its address may expire). Transient failures wait 1, 2, 4, 8 s (or longer
// when the server asked for it, up to a cap) and are announced as "update-retrying".
struct Fetched {
    fetch::Downloaded archive;
    // The grant the archive was downloaded under: the last one asked for.
    gate::DownloadGrant grant;
};

std::expected<Fetched, CommandError>
download_with_retries(const std::filesystem::path& dir, std::string_view base_url,
                      const gate::DownloadCredential& credential, gate::DownloadGrant grant,
                      EventSink& events, sys::StopToken stop, const http::RateLimit& limit) {
    MonotonicProgress progress(events);
    // Whether the archive's host ever answered: a refused connection heals only then.
    bool reached = false;
    for (int tried = 1;; ++tried) {
        fetch::ArchiveSpec spec{grant.version, grant.sha256, grant.size};
        auto options = fetch_options(dir, stop, limit);
        options.progress = [&progress](std::uint64_t n, std::optional<std::uint64_t> total) {
            progress(n, total);
        };
        auto downloaded = fetch::download_to_tmp(install::Layout::archive_name(grant.version),
                                                 grant.url, spec, options);
        if (downloaded)
            return Fetched{std::move(*downloaded), std::move(grant)};
        const auto& failure = downloaded.error();
        using Kind = fetch::DownloadFailure::Kind;
        if (failure.cancelled())
            return std::unexpected(failure.error);
        reached = reached || !failure.refused;
        bool again = failure.kind == Kind::Transient && reached && tried < max_tries;
        if (!again)
            return std::unexpected(failure.error.text());

        // A server may ask for a longer wait than the schedule's, never a shorter one: a
        // Retry-After of 0 or a date past must not turn the backoff into a burst.
        auto wait = backoff(tried);
        if (failure.retry_after)
            wait = std::max(wait, std::min(*failure.retry_after, retry_after_cap));
        if (!announce_and_wait(events, wait, failure.reason, stop))
            return std::unexpected(CommandError::cancelled());
        grant = TRY(grant_for(base_url, credential, events, stop));
    }
}

// Says what becomes of the download a pause or a quit left, before anything is fetched: it
// continues when its bytes are the granted archive's; it goes when they are another build's (the
// fetch that follows clears the staging folder). Bytes of the same build that no longer match
// the grant go without a word, as the player asked for no other build.
void announce_paused(const std::filesystem::path& dir, const gate::DownloadGrant& grant,
                     EventSink& events) {
    auto paused = paused_download(dir);
    if (!paused)
        return;
    const auto& kept = paused->record.archive;
    if (paused->record.belongs_to({grant.version, grant.sha256, grant.size})) {
        nlohmann::ordered_json resuming = {
            {"version", kept.version}, {"bytes", paused->bytes}, {"total", kept.size}};
        events.emit(update_resuming_event, resuming.dump());
    } else if (kept.version != grant.version) {
        nlohmann::ordered_json superseded = {{"paused", kept.version}, {"version", grant.version}};
        events.emit(update_superseded_event, superseded.dump());
    }
}

// Rebuilds the granted archive from the kept archive of the installed build, when there is one
// and the grant is a newer build: only the bytes that changed are fetched. Nothing when the
// patch cannot be made or did not work, after one diagnostic line saying why; the caller then
// downloads the whole archive as before.
std::expected<std::optional<Fetched>, CommandError>
patch_from_kept(const std::filesystem::path& dir, const gate::DownloadGrant& grant,
                EventSink& events, sys::StopToken stop, http::RateLimit limit) {
    auto kept = patch::kept_archive(dir);
    fetch::ArchiveSpec spec{grant.version, grant.sha256, grant.size};
    auto name = install::Layout::archive_name(grant.version);
    // A download of this build that stopped midway goes on where it stopped instead.
    if (!kept || !version::is_newer(grant.version, kept->version) ||
        grant.size < patch::min_patch_size ||
        fetch::resumable_bytes(install::Layout(dir).staging(), name, spec) > 0)
        return std::nullopt;
    MonotonicProgress progress(events);
    patch::PatchOptions options{fetch_options(dir, stop, std::move(limit)), {}, nullptr};
    options.planned = [&events](std::uint64_t download, std::uint64_t size) {
        nlohmann::ordered_json plan = {{"download", download}, {"size", size}};
        events.emit(update_patch_event, plan.dump());
    };
    options.progress = [&progress](std::uint64_t n, std::optional<std::uint64_t> total) {
        progress(n, total);
    };
    auto patched = patch::patch_to_tmp(name, grant.url, spec, kept->path, options);
    if (patched)
        return Fetched{std::move(*patched), grant};
    if (patched.error().cancelled())
        return std::unexpected(patched.error().error);
    sys::diagnostic("patch failed (downloading the whole archive): " +
                    patched.error().error.text());
    return std::nullopt;
}

// Runs the installation of the archive, whose digest the download has already checked, on a
// thread of its own while the command waits for it; the command's own thread stays a plain
// waiter, as the download's did.
std::expected<disk::Result<std::filesystem::path>, std::string>
install_on_worker(const std::filesystem::path& dir, const fetch::Downloaded& archive,
                  const std::string& tag, std::optional<install::PreviousBuild> previous,
                  sys::StopToken stop) {
    try {
        auto task = std::async(std::launch::async, [&] {
            install::InstallOptions options;
            options.stop = stop;
            options.archive_sha256 = archive.sha256;
            options.previous = std::move(previous);
            return install::install_verified_archive(dir, archive.path, tag, options);
        });
        return task.get();
    } catch (const std::exception& error) {
        return std::unexpected(std::string("the installation stopped unexpectedly: ") +
                               error.what());
    }
}

} // namespace

CommandResult<StatusReport> update(CallEnvironment& env) {
    // Held to the very end, so that a queued play starts only after the report is built.
    auto op_lock = TRY(env.wait_for_op_lock());
    auto& events = env.events();
    const auto stop = env.stop();
    const sys::UserActivity activity("updating the game");
    if (stop.stop_requested())
        return std::unexpected(CommandError::cancelled());

    const auto& dir = op_lock.managed_dir();
    const auto& base_url = env.gate_url();
    auto credential = TRY(env.download_credential());
    const auto& manifest = env.manifest();
    if (!manifest)
        return std::unexpected(manifest.error());
    if (launcher_outdated(*manifest))
        return std::unexpected("launcher update required before the game can update");

    if (env.build_state() != BuildState::Current) {
        if (stop.stop_requested())
            return std::unexpected(CommandError::cancelled());
        // A release without a build for this platform says so before any grant is asked for.
        TRY(manifest->file_for(gate::Platform::mac.key));
        auto grant = TRY(grant_for(base_url, credential, events, stop));
        const auto limit = env.download_limit();
        announce_paused(dir, grant, events);
        auto patched = TRY(patch_from_kept(dir, grant, events, stop, limit));
        auto fetched = patched ? std::move(*patched)
                               : TRY(download_with_retries(dir, base_url, credential,
                                                           std::move(grant), events, stop, limit));
        if (stop.stop_requested())
            return std::unexpected(CommandError::cancelled());

        const auto& archive = fetched.archive;
        // The worker's own failure first, then the installer's.
        // Files the installed build shares with the new one are cloned from it where the disk can.
        std::optional<install::PreviousBuild> previous;
        const auto& installed = env.installed();
        if (auto kept = patch::kept_archive(dir); kept && installed)
            previous = install::PreviousBuild{installed->install_path, kept->version, kept->path};
        TRY(TRY(install_on_worker(dir, archive, fetched.grant.version, std::move(previous), stop)));
        // The archive is kept for the next update and for repairs, room allowing; failing to
        // keep it only costs a full download later.
        fetch::forget_record(archive.path);
        patch::keep_archive(dir, archive.path,
                            {fetched.grant.version, archive.sha256, fetched.grant.size});
    }

    auto resolved = resolve_player(dir, base_url);
    return build_report(dir, &*manifest, resolved.signed_in, std::move(resolved.player));
}

CommandResult<StatusReport> update(EventSink& events, sys::StopToken stop) {
    CallEnvironment env(events, stop);
    return update(env);
}

} // namespace lumbrin::lib
