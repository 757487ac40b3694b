#if !defined(__APPLE__)
#error "relaunch_macos.mm is the macOS restart; Linux builds relaunch_linux.cpp"
#endif

#include "updater/relaunch.hpp"

#import <AppKit/AppKit.h>

#include "updater/platform.hpp"
#include "updater/rollback.hpp"

namespace lumbrin::updater {

// AppKit cannot re-execute a running application in place: once this process has ended, the
// kept launcher's executable is started directly, with this process's environment (so
// LUMBRIN_GATE_URL carries over), and it starts and watches the new bundle. Without an update
// to watch the bundle is opened by /usr/bin/open (-n: Launch Services must not hand the request
// to the instance that is still quitting), which passes no environment. The application quits.
std::string restart(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments,
                    const std::filesystem::path& rollback_folder) {
    std::vector<std::string> command;
    auto record = rollback_folder.empty() ? std::nullopt : rollback::read_record(rollback_folder);
    if (record && record->state == rollback::Record::State::Pending) {
        command = {record->kept_executable.string()};
        if (arguments.size() > 1)
            command.insert(command.end(), arguments.begin() + 1, arguments.end());
    } else {
        auto bundle = platform::target_of(executable);
        if (!bundle)
            return bundle.error().text();
        command = {"/usr/bin/open", "-n", bundle->string()};
        if (arguments.size() > 1) {
            command.emplace_back("--args");
            command.insert(command.end(), arguments.begin() + 1, arguments.end());
        }
    }
    auto waiting = start_after_exit(command);
    if (!waiting)
        return waiting.error();
    // The writing end stays open: this process ending is what starts the new launcher.
    [NSApplication.sharedApplication terminate:nil];
    return "the launcher did not quit";
}

} // namespace lumbrin::updater
