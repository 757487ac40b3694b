/*
 * Looks up a call's shared facts on demand and keeps each in an optional member, so an empty
 * member means "not asked for yet". Getters pull in what they depend on: build_state needs the
 * manifest, which needs the gate's address, while the credential and the install record need the
 * data folder. Failures are kept as well, so a failed fetch is not repeated within the call.
 */
#include "lib/call_environment.hpp"

#include "gate/base_url.hpp"
#include "identity/invite_key.hpp"
#include "install/layout.hpp"
#include "keychain/keychain.hpp"
#include "lib/managed_dir.hpp"
#include "lib/settings.hpp"

namespace lumbrin::lib {

namespace {

std::expected<gate::DownloadCredential, CommandError>
choose_credential(const std::expected<std::filesystem::path, std::string>& folder) {
    auto session = keychain::load_session();
    // A store failure ends the search here; falling through to the invite key would hide it. A
    // folder error matters only when there is no saved session.
    if (!session)
        return std::unexpected(CommandError(session.error()));
    if (*session)
        return gate::DownloadCredential::session(std::move(**session));
    if (!folder)
        return std::unexpected(CommandError(folder.error()));
    if (auto key = identity::read_invite_key(*folder))
        return gate::DownloadCredential::invite_key(std::move(*key));
    return std::unexpected(
        CommandError::not_signed_in("sign in with Discord before downloading the game"));
}

} // namespace

std::expected<OpLock::Guard, CommandError> CallEnvironment::wait_for_op_lock() {
    auto guard = OpLock::wait(m_events, m_stop);
    // A folder already looked up stays, since replacing it would disturb references data_folder
    // has handed out.
    if (guard && !m_data_folder)
        m_data_folder.emplace(guard->managed_dir());
    return guard;
}

const std::expected<std::filesystem::path, std::string>& CallEnvironment::data_folder() {
    if (!m_data_folder)
        m_data_folder.emplace(managed_dir());
    return *m_data_folder;
}

const std::string& CallEnvironment::gate_url() {
    if (!m_gate_url)
        m_gate_url = gate::gate_base_url();
    return *m_gate_url;
}

const std::expected<gate::DownloadCredential, CommandError>&
CallEnvironment::download_credential() {
    if (!m_credential)
        m_credential.emplace(choose_credential(data_folder()));
    return *m_credential;
}

const gate::Result<gate::Manifest>& CallEnvironment::manifest() {
    if (!m_manifest)
        m_manifest.emplace(gate::fetch_manifest(gate_url()));
    return *m_manifest;
}

const std::optional<install::CurrentInstall>& CallEnvironment::installed() {
    // The outer optional says whether the record was looked up, the inner one whether there is
    // one.
    if (!m_installed) {
        const auto& folder = data_folder();
        m_installed.emplace(folder ? install::Layout(*folder).read_record() : std::nullopt);
    }
    return *m_installed;
}

std::optional<BuildState> CallEnvironment::build_state() {
    const auto& latest = manifest();
    if (!latest)
        return std::nullopt;
    if (!m_build_state)
        m_build_state = installed_build_state(*latest, installed());
    return m_build_state;
}

void CallEnvironment::override_download_limit(std::optional<std::uint64_t> bytes_per_second) {
    m_limit_override = bytes_per_second;
}

http::RateLimit CallEnvironment::download_limit() {
    // An override of "no limit" is still an override, so it also keeps the settings from being
    // consulted.
    if (m_limit_override)
        return [limit = *m_limit_override] { return limit; };
    const auto& folder = data_folder();
    if (!folder)
        return {};
    // Shared ownership lets copies of the returned callable use one watch, which stays alive after
    // this object is gone.
    auto watch = std::make_shared<SettingsWatch>(install::Layout(*folder).settings());
    return [watch] { return watch->download_limit(); };
}

} // namespace lumbrin::lib
