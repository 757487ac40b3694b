#if !defined(__APPLE__)
#error "running_programs_macos.mm is for macOS; Linux builds running_programs_linux.cpp"
#endif

#include "sys/running_programs.hpp"

#include <cerrno>
#include <cstring>
#include <libproc.h>
#include <string>
#include <sys/types.h>

namespace lumbrin::sys {

namespace fs = std::filesystem;

namespace {

// Each is empty for a process that ended since the listing, or whose paths the system keeps
// from us.
fs::path executable_of(pid_t id) {
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int length = proc_pidpath(id, path, sizeof path);
    return length > 0 ? fs::path(std::string(path, static_cast<std::size_t>(length))) : fs::path();
}

fs::path working_dir_of(pid_t id) {
    struct proc_vnodepathinfo paths {};
    const int length = proc_pidinfo(id, PROC_PIDVNODEPATHINFO, 0, &paths, sizeof paths);
    if (length != static_cast<int>(sizeof paths))
        return {};
    // The path is written with its terminating zero, within the field.
    const auto& dir = paths.pvi_cdir.vip_path;
    return fs::path(std::string(dir, ::strnlen(dir, sizeof dir)));
}

} // namespace

std::expected<std::vector<RunningProgram>, std::error_code> running_programs() {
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
    std::vector<RunningProgram> programs;
    for (const pid_t id : ids) {
        RunningProgram program{executable_of(id), working_dir_of(id)};
        if (!program.executable.empty() || !program.working_dir.empty())
            programs.push_back(std::move(program));
    }
    return programs;
}

} // namespace lumbrin::sys
