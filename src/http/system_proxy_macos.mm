#if !defined(__APPLE__)
#error "system_proxy_macos.mm is the macOS proxy lookup"
#endif

#include "http/system_proxy.hpp"

#include <cstdlib>
#include <memory>
#include <type_traits>

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

namespace lumbrin::http {

namespace {

struct CFRelease {
    void operator()(CFTypeRef ref) const {
        if (ref) {
            ::CFRelease(ref);
        }
    }
};
using Owned = std::unique_ptr<std::remove_pointer_t<CFTypeRef>, CFRelease>;

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool proxy_in_environment() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (env_set(name)) {
            return true;
        }
    }
    return false;
}

std::string text(CFStringRef string) {
    if (!string) {
        return {};
    }
    CFIndex length =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (!CFStringGetCString(string, out.data(), length, kCFStringEncodingUTF8)) {
        return {};
    }
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

bool number(CFDictionaryRef settings, CFStringRef key, int& out) {
    auto value = static_cast<CFNumberRef>(CFDictionaryGetValue(settings, key));
    return value && CFGetTypeID(value) == CFNumberGetTypeID() &&
           CFNumberGetValue(value, kCFNumberIntType, &out);
}

} // namespace

std::optional<SystemProxy> system_proxy(std::string_view url) {
    if (proxy_in_environment()) {
        return std::nullopt;
    }
    Owned owned(CFNetworkCopySystemProxySettings());
    auto settings = static_cast<CFDictionaryRef>(owned.get());
    if (!settings) {
        return std::nullopt;
    }
    bool https = url.starts_with("https:") || url.starts_with("HTTPS:");
    CFStringRef enable_key = https ? kCFNetworkProxiesHTTPSEnable : kCFNetworkProxiesHTTPEnable;
    CFStringRef host_key = https ? kCFNetworkProxiesHTTPSProxy : kCFNetworkProxiesHTTPProxy;
    CFStringRef port_key = https ? kCFNetworkProxiesHTTPSPort : kCFNetworkProxiesHTTPPort;
    int enabled = 0;
    int port = 0;
    if (!number(settings, enable_key, enabled) || !enabled) {
        return std::nullopt;
    }
    auto host = static_cast<CFStringRef>(CFDictionaryGetValue(settings, host_key));
    if (!host || CFGetTypeID(host) != CFStringGetTypeID() || !number(settings, port_key, port)) {
        return std::nullopt;
    }
    SystemProxy proxy{"http://" + text(host) + ":" + std::to_string(port), {}};
    auto exceptions =
        static_cast<CFArrayRef>(CFDictionaryGetValue(settings, kCFNetworkProxiesExceptionsList));
    if (exceptions && CFGetTypeID(exceptions) == CFArrayGetTypeID()) {
        for (CFIndex i = 0; i < CFArrayGetCount(exceptions); ++i) {
            auto entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(exceptions, i));
            if (!entry || CFGetTypeID(entry) != CFStringGetTypeID()) {
                continue;
            }
            std::string host_pattern = text(entry);
            // macOS writes "*.example.com"; curl's list wants ".example.com".
            if (host_pattern.starts_with("*.")) {
                host_pattern.erase(0, 1);
            }
            if (!proxy.exceptions.empty()) {
                proxy.exceptions += ',';
            }
            proxy.exceptions += host_pattern;
        }
    }
    return proxy;
}

} // namespace lumbrin::http
