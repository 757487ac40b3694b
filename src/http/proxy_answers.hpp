// What a proxy auto-configuration (PAC) script answered for a host, kept for a minute. Fetching
// and running the script is part of every request it applies to, and a script whose server does
// not answer costs its whole time limit (10 s) each time: an update's many requests would pay it
// again and again. Part of the shared client's process-wide state, internal to src/http.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::http {

// The script's choice for one host.
struct ProxyAnswer {
    enum class Kind {
        Direct,   // no proxy
        Proxy,    // `proxy`, as curl names one ("http://host:port", "socks5h://host:port")
        Unusable, // the script could not be fetched or run, or named only proxies curl lacks
    };
    Kind kind = Kind::Unusable;
    std::string proxy;

    bool operator==(const ProxyAnswer&) const = default;
};

// Answers by key, each for `lifetime` from when it was kept. Safe from any thread.
class ProxyAnswers {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration lifetime = std::chrono::minutes(1);

    // The answer kept for `key` unless it was kept `lifetime` or longer before `now`.
    std::optional<ProxyAnswer> find(std::string_view key, Clock::time_point now);
    // Keeps `answer` for `key` from `now`, in place of an older one; answers that have run out
    // are dropped meanwhile, so the table holds only the hosts of the last minute.
    void keep(std::string key, ProxyAnswer answer, Clock::time_point now);

  private:
    struct Kept {
        ProxyAnswer answer;
        Clock::time_point at;
    };
    std::mutex m_mutex;
    std::map<std::string, Kept, std::less<>> m_kept;
};

// The host part of an absolute address, as answers are kept by it: the scheme and the host,
// with the port when one is written, lower-cased; credentials, path, query and fragment left
// out ("HTTPS://u:p@Gate.Example:8443/x?y" gives "https://gate.example:8443"). Empty for a text
// without "scheme://".
std::string host_key(std::string_view url);

} // namespace lumbrin::http
