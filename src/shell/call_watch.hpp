// The page's calls as the window itself follows them: the game's download shows on the
// application's icon while it runs, and a call that ends while the player looks elsewhere is
// told in a system notification (notice.hpp decides which). Everything the host is asked
// happens on the main thread.
#pragma once

#include <memory>

#include "shell/bridge.hpp"
#include "shell/download_badge.hpp"
#include "shell/host.hpp"

namespace lumbrin::shell {

// `command`, followed: called on the main thread, as the bridge calls it.
CommandService watch_calls(CommandService command, std::shared_ptr<Host> host,
                           std::shared_ptr<DownloadBadge> badge);

} // namespace lumbrin::shell
