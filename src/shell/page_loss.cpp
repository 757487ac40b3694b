/*
 * Limits page reloads with a sliding window of past reload times, and words the closing dialog.
 */
#include "shell/page_loss.hpp"

#include <string>

#include "lumbrin/config.hpp"

namespace lumbrin::shell {

MessageDialog page_lost_dialog() {
    return MessageDialog{
        .title = std::string(config::product_name),
        .message = "The launcher's window stopped working several times in a row and cannot be "
                   "shown. The launcher will close; open it again to carry on.",
        .kind = DialogKind::Error,
        .ok_label = "OK",
        .cancel_label = std::nullopt,
    };
}

bool ReloadBudget::allow_reload(Clock::time_point now) {
    if (m_spent)
        return false;
    // The oldest time is in front. After reloads at 0, 10 and 20 s, a call at 59 s is refused for
    // good; had it come at 60 s, the first would have expired.
    while (!m_reloads.empty() && now - m_reloads.front() >= period)
        m_reloads.pop_front();
    if (static_cast<int>(m_reloads.size()) >= reloads) {
        m_spent = true;
        return false;
    }
    m_reloads.push_back(now);
    return true;
}

} // namespace lumbrin::shell
