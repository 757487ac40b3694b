// The test build's window (lumbrin_shell_automation, never shipped).
#include "shell/window_hooks.hpp"

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace lumbrin::shell::hooks {

bool close_after_first_navigation() {
    // Only presence counts: an empty value or "0" turns the smoke run on too.
    return std::getenv("LUMBRIN_EXIT_AFTER_FIRST_NAVIGATION") != nullptr;
}

void record_notice(const Notice& notice) {
    const char* log = std::getenv("LUMBRIN_NOTIFICATION_LOG");
    if (log == nullptr || *log == '\0')
        return;
    // dump() escapes line feeds inside the title or body, so a notice stays on one line;
    // ordered_json keeps the title first.
    const std::string line =
        nlohmann::ordered_json{{"title", notice.title}, {"body", notice.body}}.dump() + "\n";
    std::ofstream(log, std::ios::app | std::ios::binary) << line << std::flush;
}

} // namespace lumbrin::shell::hooks
