// The download grant: the gate checks the player's right to download and names the archive's
// address, digest and version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gate/base_url.hpp"
#include "gate/gate_error.hpp"
#include "json/json.hpp"

namespace lumbrin::gate {

struct DownloadGrant {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string version;

    bool operator==(const DownloadGrant&) const = default;
};

// What proves the right to download: the saved session (sent as a bearer token) or, when no
// session is saved, a legacy invite key (sent in the body, no Authorization header).
class DownloadCredential {
  public:
    enum class Kind { Session, InviteKey };

    static DownloadCredential session(std::string token) {
        return {Kind::Session, std::move(token)};
    }
    static DownloadCredential invite_key(std::string key) {
        return {Kind::InviteKey, std::move(key)};
    }

    Kind kind() const { return m_kind; }
    const std::string& value() const { return m_value; }

  private:
    DownloadCredential(Kind kind, std::string value) : m_kind(kind), m_value(std::move(value)) {}

    Kind m_kind;
    std::string m_value;
};

// The body of POST /download: compact, keys sorted: {"key":..,"platform":..} with an invite
// key, {"platform":..} with a session.
std::string download_body(const DownloadCredential& credential, std::string_view platform);

json::Result<DownloadGrant> read_grant(std::string_view text);

// POST <base>/download, 15 s in all. 200 with a readable grant succeeds; 403 is
// DownloadRefused; an unreadable grant is ManifestSchema; any other status HttpStatus; a
// failed request Network.
Result<DownloadGrant> request_download(std::string_view base_url,
                                       const DownloadCredential& credential,
                                       std::string_view platform);

} // namespace lumbrin::gate
