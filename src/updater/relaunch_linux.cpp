#if !defined(__linux__)
#error "relaunch_linux.cpp is the Linux restart; macOS builds relaunch_macos.mm"
#endif

#include "updater/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumbrin::updater {

// The new executable has been renamed over the old one: exec the path, and the new image runs
// in this process.
std::string restart(const std::filesystem::path& executable,
                    const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    return executable.string() + ": " + std::strerror(errno);
}

} // namespace lumbrin::updater
