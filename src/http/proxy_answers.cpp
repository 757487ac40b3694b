#include "http/proxy_answers.hpp"

#include <iterator>

#include "text/ascii.hpp"

namespace lumbrin::http {

namespace {

bool still_fresh(ProxyAnswers::Clock::time_point kept, ProxyAnswers::Clock::time_point now) {
    return now - kept < ProxyAnswers::lifetime;
}

} // namespace

std::optional<ProxyAnswer> ProxyAnswers::find(std::string_view key, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto found = m_kept.find(key);
    if (found == m_kept.end() || !still_fresh(found->second.at, now))
        return std::nullopt;
    return found->second.answer;
}

void ProxyAnswers::keep(std::string key, ProxyAnswer answer, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end();)
        it = still_fresh(it->second.at, now) ? std::next(it) : m_kept.erase(it);
    m_kept.insert_or_assign(std::move(key), Kept{std::move(answer), now});
}

std::string host_key(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return text::ascii_lowered(url.substr(0, scheme_end)) + "://" + text::ascii_lowered(authority);
}

} // namespace lumbrin::http
