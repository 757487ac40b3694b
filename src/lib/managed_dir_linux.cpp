/*
 * Finds the base folder for per-user data on Linux from the environment, falling back to the user
 * database for the home directory. Relative or empty values are passed over at each step, so a
 * returned path is absolute. Nothing is created here.
 */
#if defined(__APPLE__)
#error "managed_dir_linux.cpp is the Linux resolver; macOS builds managed_dir_macos.mm"
#endif

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/data_folder.hpp"
#include "result/try.hpp"

namespace lumbrin::lib::detail {

namespace {

std::expected<std::filesystem::path, std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home);
    // sysconf gives -1 when the system states no limit; the buffer is then 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
    // checked. pw_dir points into `buffer`; the returned path copies it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string("could not determine the home directory"));
}

} // namespace

// $XDG_DATA_HOME (only an absolute path counts, as the base-directory rules say) or
// ~/.local/share.
std::expected<std::filesystem::path, std::string> platform_data_home() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::filesystem::path(data);
    auto home = TRY(home_dir());
    return home / ".local" / "share";
}

} // namespace lumbrin::lib::detail
