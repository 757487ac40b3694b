// The operating system's proxy settings where they are not environment variables (macOS keeps
// them in the network configuration). Environment variables, which libcurl reads itself, win.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::http {

struct SystemProxy {
    std::string url;        // "http://host:port" or "socks5h://host:port", for CURLOPT_PROXY
    std::string exceptions; // comma-separated hosts for CURLOPT_NOPROXY; may be empty
};

// The proxy the system chooses for this very address (exceptions and auto-configuration
// applied), if any and if no proxy environment variable is set. May take a while when an
// auto-configuration script must be fetched: call it on a worker thread.
std::optional<SystemProxy> system_proxy(std::string_view url);

} // namespace lumbrin::http
