#include "shell/shell.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.hpp"
#include "lib/router.hpp"
#include "lib/self_update_start.hpp"
#include "shell/bridge.hpp"
#include "shell/call_watch.hpp"
#include "shell/download_badge.hpp"
#include "shell/events.hpp"
#include "shell/leftovers.hpp"
#include "shell/page_files.hpp"
#include "shell/window.hpp"
#include "updater/relaunch.hpp"
#include "updater/updater.hpp"

#include <nlohmann/json.hpp>

namespace lumbrin::shell {

namespace {

constexpr std::string_view automation_flag = "--automation";
constexpr std::string_view launcher_restored_event = "launcher-restored";

// Calls' events go to the page: a command's progress that its descriptor marks as a running
// count coalesces to the latest, the pieces of the launcher's own download add up.
class PageEvents final : public lib::EventSink {
  public:
    void attach(std::shared_ptr<EventQueue> queue) { m_queue = std::move(queue); }

    void emit(std::string_view event, std::string payload_json) override {
        if (!m_queue)
            return;
        if (lib::coalesces_to_latest(event))
            m_queue->emit_latest(std::string(event), std::move(payload_json));
        else
            m_queue->emit(std::string(event), std::move(payload_json));
    }

    void emit_chunk(std::string_view event, std::uint64_t length) override {
        if (m_queue)
            m_queue->emit_chunk(std::string(event), length);
    }

  private:
    std::shared_ptr<EventQueue> m_queue;
};

// The page has loaded and the launcher answers it: a start after a self-update is reported
// healthy, and a launcher put back after an update that did not start says so on the page.
void started_healthy(std::once_flag& once, lib::EventSink& events) {
    std::call_once(once, [&events] {
        lib::report_healthy_start();
        if (auto notice = lib::take_restored_notice())
            events.emit(launcher_restored_event, nlohmann::json{{"message", *notice}}.dump());
    });
}

bool has_flag(int argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == flag)
            return true;
    }
    return false;
}

} // namespace

int run(lib::Process& process, int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    // Before this image starts any child of its own, so that every child found is inherited.
    reap_inherited_children();

    WindowOptions options;
#ifdef LUMBRIN_DEV_SERVER
    options.start_uri = "http://localhost:1420/";
    options.origin = "http://localhost:1420";
    options.developer_tools = true;
#else
    options.start_uri = std::string(page_origin) + "/";
    options.origin = std::string(page_origin);
#endif
    options.automation = has_flag(argc, argv, automation_flag);

    // Closing the window abandons the commands still running (a sign-in waiting for the
    // browser must not keep the launcher alive): the process keeps the router and the relay
    // for them, and their events stop reaching the page once the window is gone.
    PageEvents page_events;
    auto route = process.events().attach(page_events);
    lib::Router& router = process.router();
    lib::EventRelay& events = process.events();
    auto answered_once = std::make_shared<std::once_flag>();

    Services services{
        .command =
            [&router, &events,
             answered_once](std::string name, std::string args,
                            std::function<void(std::expected<std::string, std::string>)> done) {
                router.call(
                    std::move(name), std::move(args),
                    [&events, answered_once, done = std::move(done)](lib::CallResult result) {
                        started_healthy(*answered_once, events);
                        done(std::move(result));
                    });
            },
        // The executable is asked for now: a launcher started where its update waited has been
        // moved into place since it started.
        .restart = [arguments]() -> std::string {
            auto folder = lib::rollback_folder();
            return updater::restart(updater::running_executable(), arguments,
                                    folder ? *folder : std::filesystem::path());
        },
    };

    auto attach = [&](std::shared_ptr<Host> host) {
        auto badge = std::make_shared<DownloadBadge>(host);
        auto queue = EventQueue::create(
            host, [badge](const std::string& name, const std::string& payload_json) {
                badge->delivered(name, payload_json);
            });
        page_events.attach(queue);
        services.command = watch_calls(std::move(services.command), host, badge);
        return Bridge::create(std::move(host), std::move(services), options.origin);
    };
    return run_window(argc, argv, options, attach);
}

} // namespace lumbrin::shell
