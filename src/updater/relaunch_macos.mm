#if !defined(__APPLE__)
#error "relaunch_macos.mm is the macOS restart; Linux builds relaunch_linux.cpp"
#endif

#include "updater/relaunch.hpp"

#import <AppKit/AppKit.h>

#include "updater/platform.hpp"

namespace lumbrin::updater {

// AppKit cannot re-execute a running application in place: the new bundle is opened by
// /usr/bin/open once this process has ended (-n: Launch Services must not hand the request to
// the instance that is still quitting), and the application quits.
std::string restart(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments) {
    auto bundle = platform::target_of(executable);
    if (!bundle)
        return bundle.error().text();
    std::vector<std::string> command{"/usr/bin/open", "-n", bundle->string()};
    if (arguments.size() > 1) {
        command.emplace_back("--args");
        command.insert(command.end(), arguments.begin() + 1, arguments.end());
    }
    auto waiting = start_after_exit(command);
    if (!waiting)
        return waiting.error();
    // The writing end stays open: this process ending is what starts the new launcher.
    [NSApplication.sharedApplication terminate:nil];
    return "the launcher did not quit";
}

} // namespace lumbrin::updater
