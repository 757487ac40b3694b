// The page, compiled into the executable: the files of the built page (generated at build time
// from page/dist) and how the shell serves them from its own scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumbrin::shell {

struct PageFile {
    std::string_view path; // "/index.html", "/assets/index.js"
    std::string_view content_type;
    const unsigned char* data;
    std::size_t size;
};

// The scheme and origin the page is served from.
inline constexpr std::string_view page_scheme = "app";
inline constexpr std::string_view page_origin = "app://localhost";

// Sent as a response header with every file. The bridge is a message handler, not a network
// request, so the page may connect nowhere: connect-src 'none'.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'none'";

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

// The page's background colour, read from its style sheet when it is embedded (generated). The
// window and the web view take it before anything loads, so no other colour is ever shown.
Rgb page_background();

// Every embedded file (generated).
std::span<const PageFile> page_files();

// The file a request path names: "/" is "/index.html"; a query or fragment is ignored. Null
// when there is no such file.
const PageFile* find_page_file(std::string_view path);

} // namespace lumbrin::shell
