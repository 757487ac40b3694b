/*
 * Keeps one stop source per running update in a list whose iterators stay valid while other
 * entries come and go, all under one mutex.
 */
#include "lib/running_updates.hpp"

namespace lumbrin::lib {

RunningUpdates::Entry::~Entry() {
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_sources.erase(m_source);
}

RunningUpdates::Entry RunningUpdates::start() {
    std::lock_guard lock(m_mutex);
    m_sources.emplace_back();
    return Entry(*this, std::prev(m_sources.end()));
}

void RunningUpdates::cancel_all() {
    std::lock_guard lock(m_mutex);
    for (auto& source : m_sources)
        source.request_stop();
}

} // namespace lumbrin::lib
