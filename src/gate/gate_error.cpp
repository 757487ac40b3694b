/*
 * Turns a GateError into the line a player reads: the kind picks the wording, and the detail or
 * status fills it in.
 */
#include "gate/gate_error.hpp"

#include "gate/platform.hpp"

namespace lumbrin::gate {

std::string GateError::text() const {
    switch (m_kind) {
    case Kind::DownloadRefused:
        return "the gate refused the download — redeem an invite code first";
    case Kind::ManifestSchema:
        return "manifest does not match the canonical schema: " + m_detail;
    case Kind::NoBuild:
        return "no " + m_detail + " build is available for this release yet — check back soon";
    case Kind::HttpStatus:
        return "gate returned HTTP " + std::to_string(m_status);
    case Kind::Network:
        return "network error: " + m_detail;
    }
    return {};
}

std::string download_error(const GateError& error) {
    // Only a 404 is reworded, and always for the mac build, since the error does not carry the
    // platform that was asked for.
    if (error.kind() == GateError::Kind::HttpStatus && error.status() == 404) {
        return GateError::no_build(std::string(Platform::mac.display_name)).text();
    }
    return error.text();
}

} // namespace lumbrin::gate
