#if !defined(__linux__)
#error "leftovers_linux.cpp is for Linux; macOS builds leftovers_macos.mm"
#endif

#include "shell/leftovers.hpp"
#include "sys/process.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace lumbrin::shell {

void reap_inherited_children() {
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        const pid_t parent = std::atoi(line.c_str() + close + 4);
        if (parent != self)
            continue;
        const pid_t child = std::stoi(name);
        // Without a thread to spare the child stays a zombie until we exit, as before.
        (void)sys::reap_in_background(child);
    }
}

} // namespace lumbrin::shell
