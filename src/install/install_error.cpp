#include "install/install_error.hpp"

#include "install/byte_text.hpp"

#include <cstdint>
#include <cstdio>

namespace lumbrin::install {

namespace {

// Decodes one UTF-8 sequence at `i`; invalid bytes come back as themselves so nothing is lost.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length <= 1 || i + length > s.size()) {
        ++i;
        return lead;
    }
    char32_t cp = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += length;
    return cp;
}

bool is_unprintable(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
           (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFE ||
           cp == 0xFFFF;
}

} // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t cp = next_code_point(text, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\0':
            out += "\\0";
            continue;
        default:
            break;
        }
        if (is_unprintable(cp)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<std::uint32_t>(cp));
            out += buffer;
            continue;
        }
        out.append(text.substr(start, i - start));
    }
    out += '"';
    return out;
}

std::string InstallError::text() const {
    switch (m_kind) {
    case Kind::Sha256Mismatch:
        return "sha256 mismatch: expected " + m_first + ", got " + m_second;
    case Kind::Io:
        return "io error: " + m_first;
    case Kind::Unpack:
        return "unpack failed: " + m_first;
    case Kind::Download:
        return "download failed: " + m_first;
    case Kind::CurrentUnreadable:
        return "current.json is unreadable: " + m_first;
    case Kind::InvalidTag:
        return "version tag " + debug_quoted(m_first) +
               " is not a valid version (expected v?[0-9][0-9.]*)";
    case Kind::SealInvalid:
        return "installed app bundle failed code-signature validation (" + m_first +
               "): " + m_second +
               " \u2014 the download unpacked incompletely or was tampered with; try Update again";
    case Kind::NoSpace:
        return "not enough disk space in " + m_first + ": this update needs " +
               format_bytes(m_needed) + " more, " + format_bytes(m_free) + " is free";
    case Kind::Cancelled:
        return "update cancelled";
    }
    return {};
}

} // namespace lumbrin::install
