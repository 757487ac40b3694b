#include "shell/call_watch.hpp"

#include <utility>

#include "shell/notice.hpp"
#include "shell/window_hooks.hpp"

namespace lumbrin::shell {

namespace {

using Result = std::expected<std::string, std::string>;

// On the main thread, where the window's state is read and the system is asked.
void ended(Host& host, DownloadBadge& badge, const std::string& call, const Result& result) {
    badge.call_ended(call);
    auto notice = notice_for(call, result, host.in_front() ? Front::Window : Front::Elsewhere);
    if (!notice)
        return;
    hooks::record_notice(*notice);
    host.post_notice(*notice);
}

} // namespace

CommandService watch_calls(CommandService command, std::shared_ptr<Host> host,
                           std::shared_ptr<DownloadBadge> badge) {
    return [command = std::move(command), host = std::move(host), badge = std::move(badge)](
               std::string name, std::string args_json, std::function<void(Result)> done) {
        badge->call_started(name);
        command(
            name, std::move(args_json), [host, badge, name, done = std::move(done)](Result result) {
                // Dispatched before the answer: the notice is with the system before the
                // page can act on the answer (restart the launcher after its update).
                host->dispatch([host, badge, name, result] { ended(*host, *badge, name, result); });
                done(std::move(result));
            });
    };
}

} // namespace lumbrin::shell
