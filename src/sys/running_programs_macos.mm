#if !defined(__APPLE__)
#error "running_programs_macos.mm is for macOS; Linux builds running_programs_linux.cpp"
#endif

#include "sys/running_programs.hpp"

#include <cerrno>
#include <libproc.h>
#include <string>
#include <sys/types.h>

namespace lumbrin::sys {

namespace fs = std::filesystem;

std::expected<std::vector<fs::path>, std::error_code> running_executables() {
    // proc_listallpids answers how many ids it wrote. A list that fills the buffer may have
    // left out processes started meanwhile, so the buffer grows until one slot stays free.
    std::vector<pid_t> ids(1024);
    for (;;) {
        const int found =
            proc_listallpids(ids.data(), static_cast<int>(ids.size() * sizeof(pid_t)));
        if (found < 0)
            return std::unexpected(std::error_code(errno, std::generic_category()));
        if (static_cast<std::size_t>(found) < ids.size()) {
            ids.resize(static_cast<std::size_t>(found));
            break;
        }
        ids.resize(ids.size() * 2);
    }
    std::vector<fs::path> executables;
    char path[PROC_PIDPATHINFO_MAXSIZE];
    for (const pid_t id : ids) {
        // 0 for a process that ended since the listing, or whose path the system keeps from us.
        const int length = proc_pidpath(id, path, sizeof path);
        if (length > 0)
            executables.emplace_back(std::string(path, static_cast<std::size_t>(length)));
    }
    return executables;
}

} // namespace lumbrin::sys
