// The updater's error texts: one fixed sentence per kind, then the detail.
#include "updater/updater.hpp"

namespace lumbrin::updater {

namespace {

using Kind = UpdaterError::Kind;

// The views point at string literals, so they stay valid for the whole run and may be returned
// without a copy.
std::string_view fixed_text(Kind kind) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind added without a sentence.
    switch (kind) {
    case Kind::BadConfiguration:
        return "the launcher's update settings are unusable";
    case Kind::DocumentFetch:
        return "could not fetch the launcher update information";
    case Kind::DocumentStatus:
        return "the launcher update host refused the request";
    case Kind::DocumentInvalid:
        return "the launcher update information is invalid";
    case Kind::NoPlatform:
        return "no launcher update is published for this platform";
    case Kind::Download:
        return "could not download the launcher update";
    case Kind::DownloadStatus:
        return "the launcher update download was refused";
    case Kind::SignatureMalformed:
        return "the launcher update's signature is malformed";
    case Kind::KeyMismatch:
        return "the launcher update is signed with an unknown key";
    case Kind::SignatureInvalid:
        return "the launcher update does not match its signature";
    case Kind::CommentInvalid:
        return "the launcher update's signed comment has been altered";
    case Kind::CommentMismatch:
        return "the launcher update's signature is for another release";
    case Kind::ArchiveInvalid:
        return "the launcher update's archive is unusable";
    case Kind::Install:
        return "could not install the launcher update";
    case Kind::Location:
        return "the launcher cannot update itself where it is";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "launcher update error";
}

} // namespace

// An Install error with the detail "disk full" reads "could not install the launcher update: disk
// full". With an empty detail the colon is left out too.
std::string UpdaterError::text() const {
    std::string text(fixed_text(m_kind));
    if (!m_detail.empty())
        text.append(": ").append(m_detail);
    return text;
}

} // namespace lumbrin::updater
