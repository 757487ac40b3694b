// What the commands of one call share, each piece looked up the first time a command asks for
// it and kept until the call ends: the data folder, the gate's address, the download
// credential, the manifest, the install record and the installed build's state. The router
// makes one per call; a caller outside the router (a test, another host) makes its own. Nothing
// is kept from one call to the next, so each call sees the disk, the store and the gate afresh.
//
// Not thread-safe: one call, one thread (work a command hands to a thread of its own takes
// what it needs along).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "gate/grant.hpp"
#include "gate/manifest.hpp"
#include "http/pace.hpp"
#include "install/store.hpp"
#include "lib/build_state.hpp"
#include "lib/command_error.hpp"
#include "lib/locks.hpp"
#include "lib/router.hpp"
#include "sys/stop.hpp"

namespace lumbrin::lib {

class CallEnvironment {
  public:
    // `events` receives the call's events and must outlive it; `stop` is stopped by a cancel
    // when the call is cancellable and never otherwise.
    explicit CallEnvironment(EventSink& events, sys::StopToken stop = {})
        : m_events(events), m_stop(stop) {}
    CallEnvironment(const CallEnvironment&) = delete;
    CallEnvironment& operator=(const CallEnvironment&) = delete;

    EventSink& events() const { return m_events; }
    sys::StopToken stop() const { return m_stop; }

    // OpLock, waited for with the call's events and stop (OpLock::wait). The folder the lock
    // made becomes the call's data folder, so that it is looked up once.
    std::expected<OpLock::Guard, CommandError> wait_for_op_lock();

    // The managed directory, made when missing (managed_dir), or why it cannot be.
    const std::expected<std::filesystem::path, std::string>& data_folder();

    // The gate's base address (gate_base_url).
    const std::string& gate_url();

    // Who a download is granted to: the saved session, else the legacy invite key of the data
    // folder, else "sign in with Discord before downloading the game" (NotSignedIn). A
    // credential store that cannot be read answers its own line.
    const std::expected<gate::DownloadCredential, CommandError>& download_credential();

    // The gate's latest manifest, fetched at most once per call, or the gate's error.
    const gate::Result<gate::Manifest>& manifest();

    // The install record of the data folder (install::Layout::read_record) as it was when first
    // asked for; nothing when there is none, it cannot be read, or there is no data folder.
    const std::optional<install::CurrentInstall>& installed();

    // The installed build judged against the manifest (installed_build_state); nothing when
    // the manifest could not be fetched.
    std::optional<BuildState> build_state();

    // Makes the call's downloads keep `bytes_per_second` (none: no limit) whatever the
    // settings say, for the call's whole length (`update --limit-rate 2M`).
    void override_download_limit(std::optional<std::uint64_t> bytes_per_second);
    // The speed limit for one of the call's downloads: the override, else the settings file's
    // limit as it is while the download runs (SettingsWatch: a change reaches it within a
    // second); none without a data folder.
    http::RateLimit download_limit();

  private:
    EventSink& m_events;
    sys::StopToken m_stop;
    std::optional<std::expected<std::filesystem::path, std::string>> m_data_folder;
    std::optional<std::string> m_gate_url;
    std::optional<std::expected<gate::DownloadCredential, CommandError>> m_credential;
    std::optional<gate::Result<gate::Manifest>> m_manifest;
    std::optional<std::optional<install::CurrentInstall>> m_installed;
    std::optional<BuildState> m_build_state;
    std::optional<std::optional<std::uint64_t>> m_limit_override;
};

} // namespace lumbrin::lib
