#include "lib/process.hpp"

#include "http/http.hpp"
#include "lib/linked_updater.hpp"
#include "lib/logs.hpp"
#include "lib/system_browser.hpp"

namespace lumbrin::lib {

namespace {

// Without a data folder there is no log, and the launcher runs as it would anyway.
std::optional<std::filesystem::path> launcher_log_folder() {
    auto folder = logs_folder_location();
    if (!folder)
        return std::nullopt;
    return *folder;
}

} // namespace

struct Process::Lent {
    EventRelay events;
    SystemBrowser browser;
    LinkedUpdater self_updater;
};

Process::Process() : m_diagnostics(launcher_log_folder()) {
    // Before anything that may start a thread: the sink starts none, the router does on its
    // first call.
    http::initialise();
    m_lent = std::make_shared<Lent>();
    m_router = std::make_unique<Router>(m_lent->events, m_lent->browser, &m_lent->self_updater);
}

Process::~Process() {
    m_router->abandon_running_calls(m_lent);
}

Router& Process::router() {
    return *m_router;
}

EventRelay& Process::events() {
    return m_lent->events;
}

} // namespace lumbrin::lib
