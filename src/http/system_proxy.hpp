// The operating system's proxy settings where they are not environment variables (macOS keeps
// them in the network configuration). Environment variables, which libcurl reads itself, win.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::http {

struct SystemProxy {
    std::string url;        // "http://host:port"
    std::string exceptions; // comma-separated hosts for CURLOPT_NOPROXY; may be empty
};

// The proxy the system configures for this address, if any and if no proxy environment
// variable is set.
std::optional<SystemProxy> system_proxy(std::string_view url);

} // namespace lumbrin::http
