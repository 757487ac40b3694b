// The game's download on the application's icon (the Dock's on macOS): the share downloaded
// while an update runs, gone when it ends. Fed from the progress events as the page receives
// them (already coalesced), and told by the shell when such a call starts and ends. Main thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "shell/host.hpp"

namespace lumbrin::shell {

class DownloadBadge {
  public:
    explicit DownloadBadge(std::shared_ptr<Host> host) : m_host(std::move(host)) {}

    // A call of the page's starts or ends; only calls whose progress is the game's download
    // count.
    void call_started(std::string_view call);
    void call_ended(std::string_view call);

    // An event the page has been given: the game's download progress,
    // {"downloaded":n,"total":n|null}, moves the badge while a download call runs.
    void delivered(std::string_view event, std::string_view payload_json);

  private:
    void show(std::optional<int> percent);

    std::shared_ptr<Host> m_host;
    int m_running = 0;
    std::optional<int> m_shown;
};

} // namespace lumbrin::shell
