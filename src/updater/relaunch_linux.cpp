#if !defined(__linux__)
#error "relaunch_linux.cpp is the Linux restart; macOS builds relaunch_macos.mm"
#endif

#include "updater/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumbrin::updater {

// The path still holds this launcher (an update waits beside it until it has started) or,
// without a rollback folder, the new one renamed over it: exec the path. The image that starts
// finds a waiting update in the rollback folder by itself.
std::string restart(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments, const std::filesystem::path&) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    return executable.string() + ": " + std::strerror(errno);
}

} // namespace lumbrin::updater
