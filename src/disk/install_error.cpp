/*
 * Turns an InstallError into the one line a person reads, and builds Io errors out of failed
 * system calls. text() picks the wording by kind and fills in the values the error carries; a tag
 * is shortened and then escaped by debug_quoted, which walks it one code point at a time. For a
 * system call, errno_code captures the failure and io_error joins its message with the path.
 */
#include "disk/install_error.hpp"

#include "text/byte_text.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace lumbrin::disk {

namespace {

// One character at `i`, advancing past it; bytes that are not UTF-8 read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const text::Decoded character = text::decode_first(s.substr(i));
    i += character.length;
    return character.code_point;
}

// These would vanish, reorder or break the line they stand in: controls, soft hyphen, zero-width
// and direction marks, surrogates, private use. U+FFFD is not among them, so bytes that are not
// UTF-8 go on to to_valid_utf8 instead of being escaped.
bool is_unprintable(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
           (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFE ||
           cp == 0xFFFF;
}

} // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // The step is taken by next_code_point; each continue in the switch goes on with this loop,
    // past the code below the switch.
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
        out.append(text::to_valid_utf8(text.substr(start, i - start)));
    }
    out += '"';
    return out;
}

std::string InstallError::text() const {
    switch (m_kind) {
    case Kind::Sha256Mismatch:
        return "sha256 mismatch: expected " + text::quote(m_first) + ", got " + m_second;
    case Kind::Io:
        return "io error: " + m_first;
    case Kind::Unpack:
        return "unpack failed: " + m_first;
    case Kind::Download:
        return "download failed: " + m_first;
    case Kind::CurrentUnreadable:
        return "current.json is unreadable: " + m_first;
    case Kind::InvalidTag:
        return "version tag " + debug_quoted(text::shorten(m_first)) +
               " is not a valid version (expected v?[0-9][0-9.]*)";
    case Kind::SealInvalid:
        return "installed app bundle failed code-signature validation (" + m_first +
               "): " + m_second +
               " \u2014 the download unpacked incompletely or was tampered with; try Update again";
    case Kind::NoSpace:
        return "not enough disk space in " + m_first + ": this update needs " +
               text::format_bytes(m_needed) + " more, " + text::format_bytes(m_free) + " is free";
    case Kind::Cancelled:
        return "update cancelled";
    }
    // Every enumerator returns inside the switch; only a value outside Kind gets here.
    return {};
}

// Call it straight after the failing call, since a later library call may overwrite errno.
std::error_code errno_code() {
    return {errno, std::generic_category()};
}

InstallError io_error(const std::error_code& error, const std::filesystem::path& path) {
    if (path.empty())
        return InstallError::io(error.message());
    // Paths hold entry names from the archive: bounded and escaped like any foreign value.
    return InstallError::io(error.message() + " (" + text::quote(path.string()) + ")");
}

} // namespace lumbrin::disk
