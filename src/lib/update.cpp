#include <future>
#include <system_error>

#include "gate/grant.hpp"
#include "gate/manifest.hpp"
#include "identity/invite_key.hpp"
#include "install/download.hpp"
#include "install/package.hpp"
#include "install/store.hpp"
#include "keychain/keychain.hpp"
#include "lib/commands.hpp"
#include "lib/locks.hpp"
#include "lib/managed_dir.hpp"
#include "lumbrin/config.hpp"
#include "version/version.hpp"

namespace lumbrin::lib {

namespace {

// Runs the installation on a thread of its own while the command waits for it; the command's
// own thread stays a plain waiter, as the download's did.
std::expected<install::Result<std::filesystem::path>, std::string>
install_on_worker(const std::filesystem::path& dir, const std::filesystem::path& archive,
                  const std::string& sha256, const std::string& tag) {
    try {
        auto task = std::async(std::launch::async, [&] {
            return install::install_from_file(dir, archive, sha256, tag);
        });
        return task.get();
    } catch (const std::exception& error) {
        return std::unexpected(std::string("the installation stopped unexpectedly: ") +
                               error.what());
    }
}

constexpr std::string_view cancelled_text = "update cancelled";

} // namespace

CommandResult<StatusReport> update(EventSink& events, std::stop_token stop) {
    // Held to the very end, so that a queued play starts only after the report is built.
    auto op_lock = OpLock::wait();
    if (stop.stop_requested())
        return std::unexpected(std::string(cancelled_text));

    auto dir = managed_dir();
    if (!dir)
        return std::unexpected(dir.error());
    auto base_url = gate::gate_base_url();
    auto session = keychain::load_session();
    if (!session)
        return std::unexpected(session.error());
    auto invite_key = identity::read_invite_key(*dir);

    std::optional<gate::DownloadCredential> credential;
    if (*session)
        credential = gate::DownloadCredential::session(**session);
    else if (invite_key)
        credential = gate::DownloadCredential::invite_key(*invite_key);
    else
        return std::unexpected("sign in with Discord before downloading the game");

    auto manifest = gate::fetch_manifest(base_url);
    if (!manifest)
        return std::unexpected(manifest.error().text());
    auto installed = install::read_current(*dir);
    if (version::is_newer(manifest->min_launcher_version, config::version))
        return std::unexpected("launcher update required before the game can update");

    bool current = installed && !version::is_newer(manifest->version, installed->version) &&
                   install::is_install_healthy(installed->install_path);
    if (!current) {
        if (stop.stop_requested())
            return std::unexpected(std::string(cancelled_text));
        if (auto mac = manifest->file_for("mac"); !mac)
            return std::unexpected(mac.error().text());
        auto grant = gate::request_download(base_url, *credential, "mac");
        if (!grant)
            return std::unexpected(gate::download_error(grant.error()));
        if (auto tag = install::validate_tag(grant->version); !tag)
            return std::unexpected(tag.error().text());

        auto archive = install::download_to_tmp(
            *dir, "Lumbrin-" + grant->version + ".zip", grant->url,
            [&events](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                events.emit(update_progress_event, progress_payload(downloaded, total));
            });
        if (!archive)
            return std::unexpected(archive.error().text());
        if (stop.stop_requested())
            return std::unexpected(std::string(cancelled_text));

        auto installed_now = install_on_worker(*dir, *archive, grant->sha256, grant->version);
        if (!installed_now)
            return std::unexpected(installed_now.error());
        if (!*installed_now)
            return std::unexpected(installed_now->error().text());
        // The archive has served its purpose; a failure to delete it only costs disk space
        // until the next download wipes the staging directory.
        std::error_code ignored;
        std::filesystem::remove(*archive, ignored);
    }

    auto resolved = resolve_player(*dir, base_url);
    return build_report(*dir, &*manifest, resolved.signed_in, std::move(resolved.player));
}

} // namespace lumbrin::lib
