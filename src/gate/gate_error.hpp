// The errors of build requests (manifest, download grant), each rendering to one fixed line.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace lumbrin::gate {

class [[nodiscard]] GateError {
  public:
    enum class Kind { DownloadRefused, ManifestSchema, NoBuild, HttpStatus, Network };

    static GateError download_refused() { return GateError(Kind::DownloadRefused); }
    // `reader_error`: the JSON reader's description of the first problem.
    static GateError manifest_schema(std::string reader_error) {
        return GateError(Kind::ManifestSchema, std::move(reader_error));
    }
    // `platform`: the display name ("macOS", "Windows", or the key itself).
    static GateError no_build(std::string platform) {
        return GateError(Kind::NoBuild, std::move(platform));
    }
    static GateError http_status(std::uint16_t status) {
        return GateError(Kind::HttpStatus, {}, status);
    }
    // `client_error`: the HTTP client's own description.
    static GateError network(std::string client_error) {
        return GateError(Kind::Network, std::move(client_error));
    }

    Kind kind() const { return m_kind; }
    // The carried text: reader error, display name or client error; empty otherwise.
    const std::string& detail() const { return m_detail; }
    // The status of an HttpStatus error; 0 otherwise.
    std::uint16_t status() const { return m_status; }
    // The one line the page shows.
    std::string text() const;

    bool operator==(const GateError&) const = default;

  private:
    explicit GateError(Kind kind, std::string detail = {}, std::uint16_t status = 0)
        : m_kind(kind), m_detail(std::move(detail)), m_status(status) {}

    Kind m_kind;
    std::string m_detail;
    std::uint16_t m_status;
};

template<typename T> using Result = std::expected<T, GateError>;

// The page text for a failed download grant: a 404 means no macOS build yet; every other
// error reads as its own text.
std::string download_error(const GateError& error);

} // namespace lumbrin::gate
