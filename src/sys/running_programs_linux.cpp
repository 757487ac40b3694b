#if !defined(__linux__)
#error "running_programs_linux.cpp is for Linux; macOS builds running_programs_macos.mm"
#endif

#include "sys/running_programs.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

namespace lumbrin::sys {

namespace fs = std::filesystem;

namespace {

bool is_process_id(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

std::expected<std::vector<fs::path>, std::error_code> running_executables() {
    std::error_code error;
    fs::directory_iterator proc("/proc", error);
    if (error)
        return std::unexpected(error);
    std::vector<fs::path> executables;
    for (; proc != fs::directory_iterator(); proc.increment(error)) {
        if (error)
            return std::unexpected(error);
        if (!is_process_id(proc->path().filename().native()))
            continue;
        // Kernel threads have no executable; another user's is hidden from us (EACCES); a
        // process that ended since the listing has none any more. None of them is ours to keep.
        std::error_code unreadable;
        auto executable = fs::read_symlink(proc->path() / "exe", unreadable);
        if (!unreadable)
            executables.push_back(std::move(executable));
    }
    return executables;
}

} // namespace lumbrin::sys
