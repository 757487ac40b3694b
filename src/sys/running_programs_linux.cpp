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

// Where the link `name` of the process leads; empty when it cannot be read.
fs::path link_of(const fs::path& process, const char* name) {
    std::error_code unreadable;
    auto target = fs::read_symlink(process / name, unreadable);
    return unreadable ? fs::path() : target;
}

} // namespace

std::expected<std::vector<RunningProgram>, std::error_code> running_programs() {
    std::error_code error;
    fs::directory_iterator proc("/proc", error);
    if (error)
        return std::unexpected(error);
    std::vector<RunningProgram> programs;
    for (; proc != fs::directory_iterator(); proc.increment(error)) {
        if (error)
            return std::unexpected(error);
        if (!is_process_id(proc->path().filename().native()))
            continue;
        // Kernel threads have no executable; another user's is hidden from us (EACCES); a
        // process that ended since the listing has none any more. None of them is ours to keep.
        RunningProgram program{link_of(proc->path(), "exe"), link_of(proc->path(), "cwd")};
        if (!program.executable.empty() || !program.working_dir.empty())
            programs.push_back(std::move(program));
    }
    return programs;
}

} // namespace lumbrin::sys
