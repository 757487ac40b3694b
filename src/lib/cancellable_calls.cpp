/*
 * Keeps one stop source per registered call in a list, with one mutex around each change and the
 * stop requests.
 */
#include "lib/cancellable_calls.hpp"

namespace lumbrin::lib {

CancellableCalls::Entry::~Entry() {
    std::lock_guard lock(m_owner.m_mutex);
    // Erasing one list node leaves other entries' iterators valid.
    m_owner.m_sources.erase(m_source);
}

CancellableCalls::Entry CancellableCalls::start() {
    std::lock_guard lock(m_mutex);
    m_sources.emplace_back();
    return Entry(*this, std::prev(m_sources.end()));
}

void CancellableCalls::cancel_all() {
    std::lock_guard lock(m_mutex);
    for (auto& source : m_sources)
        source.request_stop();
}

} // namespace lumbrin::lib
