#if !defined(__APPLE__)
#error "system_proxy_macos.mm is the macOS proxy lookup"
#endif

// The proxy the system would use for one address, asked of CFNetwork for that very address:
// the manual HTTP, HTTPS and SOCKS proxies with their exception list, and auto-configuration
// (a PAC file by address, or a script given inline), evaluated for the address.

#include "http/system_proxy.hpp"

#include "http/proxy_answers.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

namespace lumbrin::http {

namespace {

struct CFRelease {
    void operator()(CFTypeRef ref) const {
        if (ref)
            ::CFRelease(ref);
    }
};
template<typename Ref> using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, CFRelease>;

// A PAC file that does not answer in this time is treated as unreachable; CFNetwork then has
// no answer and the request goes without a proxy, as Safari's would.
constexpr CFTimeInterval pac_deadline = 10;

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool proxy_in_environment() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (env_set(name))
            return true;
    }
    return false;
}

std::string text(CFStringRef string) {
    if (!string || CFGetTypeID(string) != CFStringGetTypeID())
        return {};
    CFIndex length =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (!CFStringGetCString(string, out.data(), length, kCFStringEncodingUTF8))
        return {};
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string text_value(CFDictionaryRef dictionary, CFStringRef key) {
    return text(static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, key)));
}

bool number_value(CFDictionaryRef dictionary, CFStringRef key, int& out) {
    auto value = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, key));
    return value && CFGetTypeID(value) == CFNumberGetTypeID() &&
           CFNumberGetValue(value, kCFNumberIntType, &out);
}

// The system's exception list ("*.example.com", "169.254/16", "<local>") as curl's no-proxy
// list. The address asked about has had the exceptions applied already; the list is for the
// redirects a request may follow.
std::string exceptions(CFDictionaryRef settings) {
    std::string list;
    auto entries =
        static_cast<CFArrayRef>(CFDictionaryGetValue(settings, kCFNetworkProxiesExceptionsList));
    if (!entries || CFGetTypeID(entries) != CFArrayGetTypeID())
        return list;
    for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
        std::string entry = text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(entries, i)));
        // macOS writes "*.example.com"; curl's list wants ".example.com". Entries curl cannot
        // read (a partial address with a prefix length) are left to the per-address answer.
        if (entry.starts_with("*."))
            entry.erase(0, 1);
        if (entry.empty() || entry.find_first_of(" ,*<>") != std::string::npos)
            continue;
        if (!list.empty())
            list += ',';
        list += entry;
    }
    return list;
}

// The outcome of an auto-configuration script run, written by the callback.
struct PacResult {
    bool done = false;
    Owned<CFArrayRef> proxies;
};

void pac_finished(void* client, CFArrayRef proxies, CFErrorRef error) {
    auto* result = static_cast<PacResult*>(client);
    result->done = true;
    if (!error && proxies)
        result->proxies.reset(static_cast<CFArrayRef>(CFRetain(proxies)));
}

// Runs the auto-configuration entry `proxy` for `url` on this thread's run loop, in a mode of
// its own so that nothing else of this thread runs meanwhile. Nothing when the script cannot be
// fetched or run.
Owned<CFArrayRef> run_auto_configuration(CFDictionaryRef proxy, CFURLRef url) {
    PacResult result;
    CFStreamClientContext context{0, &result, nullptr, nullptr, nullptr};
    CFTypeRef type = CFDictionaryGetValue(proxy, kCFProxyTypeKey);
    Owned<CFRunLoopSourceRef> source;
    if (CFEqual(type, kCFProxyTypeAutoConfigurationURL)) {
        auto script_url =
            static_cast<CFURLRef>(CFDictionaryGetValue(proxy, kCFProxyAutoConfigurationURLKey));
        if (!script_url || CFGetTypeID(script_url) != CFURLGetTypeID())
            return nullptr;
        source.reset(
            CFNetworkExecuteProxyAutoConfigurationURL(script_url, url, pac_finished, &context));
    } else {
        auto script = static_cast<CFStringRef>(
            CFDictionaryGetValue(proxy, kCFProxyAutoConfigurationJavaScriptKey));
        if (!script || CFGetTypeID(script) != CFStringGetTypeID())
            return nullptr;
        source.reset(
            CFNetworkExecuteProxyAutoConfigurationScript(script, url, pac_finished, &context));
    }
    if (!source)
        return nullptr;
    static const CFStringRef mode = CFSTR("com.tallowgames.lumbrin.proxy");
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source.get(), mode);
    const CFAbsoluteTime until = CFAbsoluteTimeGetCurrent() + pac_deadline;
    while (!result.done) {
        const CFTimeInterval left = until - CFAbsoluteTimeGetCurrent();
        if (left <= 0)
            break;
        CFRunLoopRunInMode(mode, left, true);
    }
    CFRunLoopRemoveSource(loop, source.get(), mode);
    CFRunLoopSourceInvalidate(source.get());
    return std::move(result.proxies);
}

// "host:port" as curl reads it; an IPv6 address is bracketed.
std::string authority(const std::string& host, int port) {
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return out + ":" + std::to_string(port);
}

using Kind = ProxyAnswer::Kind;

ProxyAnswer choose(CFArrayRef proxies, CFURLRef url, std::string_view address,
                   bool evaluate_scripts);

// Where an auto-configuration entry's script comes from: its address, or the script itself.
std::string script_source(CFDictionaryRef proxy) {
    auto script_url =
        static_cast<CFURLRef>(CFDictionaryGetValue(proxy, kCFProxyAutoConfigurationURLKey));
    if (script_url && CFGetTypeID(script_url) == CFURLGetTypeID())
        return text(CFURLGetString(script_url));
    return text_value(proxy, kCFProxyAutoConfigurationJavaScriptKey);
}

// The auto-configuration entry's answer for the host of `address`: the one of the last minute
// when there is one (an unreachable script would otherwise cost every request its deadline),
// else the script run now.
ProxyAnswer auto_configured(CFDictionaryRef proxy, CFURLRef url, std::string_view address) {
    static ProxyAnswers answers;
    const std::string key = script_source(proxy) + " " + host_key(address);
    if (auto kept = answers.find(key, ProxyAnswers::Clock::now()))
        return *kept;
    ProxyAnswer answer;
    if (auto evaluated = run_auto_configuration(proxy, url))
        answer = choose(evaluated.get(), url, address, false);
    answers.keep(key, answer, ProxyAnswers::Clock::now());
    return answer;
}

// The first entry of CFNetwork's ordered list that curl can use. HTTP and HTTPS entries are
// both proxies spoken to in plain HTTP (CONNECT for https addresses); SOCKS is SOCKS5 with the
// proxy resolving names, as the system's own clients use it.
ProxyAnswer choose(CFArrayRef proxies, CFURLRef url, std::string_view address,
                   bool evaluate_scripts) {
    for (CFIndex i = 0; i < CFArrayGetCount(proxies); ++i) {
        auto proxy = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(proxies, i));
        if (!proxy || CFGetTypeID(proxy) != CFDictionaryGetTypeID())
            continue;
        CFTypeRef type = CFDictionaryGetValue(proxy, kCFProxyTypeKey);
        if (!type)
            continue;
        if (CFEqual(type, kCFProxyTypeNone))
            return {Kind::Direct, {}};
        if (CFEqual(type, kCFProxyTypeAutoConfigurationURL) ||
            CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript)) {
            if (!evaluate_scripts)
                continue;
            auto inner = auto_configured(proxy, url, address);
            if (inner.kind != Kind::Unusable)
                return inner;
            continue;
        }
        const char* scheme = nullptr;
        if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS))
            scheme = "http://";
        else if (CFEqual(type, kCFProxyTypeSOCKS))
            scheme = "socks5h://";
        else
            continue;
        std::string host = text_value(proxy, kCFProxyHostNameKey);
        int port = 0;
        if (host.empty() || !number_value(proxy, kCFProxyPortNumberKey, port) || port <= 0 ||
            port > 65535)
            continue;
        return {Kind::Proxy, scheme + authority(host, port)};
    }
    return {};
}

Owned<CFURLRef> cf_url(std::string_view url) {
    return Owned<CFURLRef>(
        CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(url.data()),
                             static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr));
}

} // namespace

std::optional<SystemProxy> system_proxy(std::string_view url) {
    if (proxy_in_environment())
        return std::nullopt;
    Owned<CFDictionaryRef> settings(CFNetworkCopySystemProxySettings());
    auto address = cf_url(url);
    if (!settings || !address)
        return std::nullopt;
    Owned<CFArrayRef> proxies(CFNetworkCopyProxiesForURL(address.get(), settings.get()));
    if (!proxies)
        return std::nullopt;
    auto answer = choose(proxies.get(), address.get(), url, true);
    if (answer.kind != Kind::Proxy)
        return std::nullopt;
    return SystemProxy{std::move(answer.proxy), exceptions(settings.get())};
}

} // namespace lumbrin::http
