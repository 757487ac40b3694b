/*
 * Works out from paths and the file system whether the launcher is a bundle that an update may
 * replace, and words the refusal if not. bundle_of climbs from the executable to its bundle, first
 * by names alone, then by what is on disk, and last by comparing with the bundle that runs.
 * check_replaceable probes the folder holding the target and passes errno to refused_folder, which
 * picks the advice.
 */
#include "updater/location.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

UpdaterError location_error(std::string detail) {
    return {UpdaterError::Kind::Location, std::move(detail)};
}

bool is_bundle_name(const fs::path& name) {
    const std::string text = name.string();
    return text.size() > std::string_view(".app").size() && text.ends_with(".app");
}

// Gatekeeper runs a quarantined bundle that was never moved from a randomised read-only copy,
// ".../AppTranslocation/<id>/d/<name>.app"; moving the bundle in Finder ends that.
bool is_translocated(const fs::path& target) {
    // Whole components are compared, so a folder named "MyAppTranslocation" does not match.
    for (const auto& part : target) {
        if (part == "AppTranslocation")
            return true;
    }
    return false;
}

// A real folder, not a link to one: the swap renames what the path names.
bool is_real_directory(const fs::path& path) {
    // `error` is not read: a path that cannot be examined has another type and answers false.
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

} // namespace

Result<fs::path> bundle_of(const fs::path& executable, const fs::path& main_bundle) {
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    const auto not_in_bundle = [&] {
        return std::unexpected(
            location_error(executable.string() + " is not inside an application bundle"));
    };
    // The parent of the root is the root itself, so a path too short for three levels shows as two
    // equal neighbours: for "/MacOS/x", `contents` and `bundle` are both "/".
    if (!executable.is_absolute() || executable.filename().empty() || macos == executable ||
        contents == macos || bundle == contents)
        return not_in_bundle();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        !is_bundle_name(bundle.filename()))
        return not_in_bundle();
    std::error_code error;
    if (!is_real_directory(bundle) || !is_real_directory(contents) || !is_real_directory(macos) ||
        !fs::is_regular_file(fs::symlink_status(contents / "Info.plist", error)))
        return not_in_bundle();
    // equivalent compares the folders themselves, not their spelling, so another path to the same
    // bundle passes; a failed comparison counts as a different bundle.
    if (main_bundle.empty() || !fs::equivalent(bundle, main_bundle, error) || error)
        return std::unexpected(
            location_error(executable.string() + " is not the executable of the bundle that runs"));
    return bundle;
}

Result<void> check_replaceable(const fs::path& target) {
    const fs::path folder = target.parent_path();
    // Replacing an entry by rename needs write and search permission on the folder that holds it.
    if (::access(folder.c_str(), W_OK | X_OK) == 0)
        return {};
    return std::unexpected(refused_folder(target, errno));
}

UpdaterError refused_folder(const fs::path& target, int error) {
    const fs::path folder = target.parent_path();
    const std::string cause = std::strerror(error);
    // Translocation counts as read-only whatever the errno, so it has to be settled before the
    // permission advice for EACCES and EPERM.
    const bool read_only = error == EROFS || is_translocated(target);
    if (read_only && is_bundle_name(target.filename()))
        return location_error("it runs from a folder it cannot change (" + cause + "); move " +
                              target.filename().string() +
                              " into the Applications folder and open it from there");
    if (read_only)
        return location_error("it cannot change " + folder.string() + " (" + cause +
                              "); move the launcher to a folder you can write to");
    if (error == EACCES || error == EPERM)
        return location_error("it cannot change " + folder.string() + " (" + cause +
                              "): it needs permission to write to that folder");
    return location_error("it cannot change " + folder.string() + " (" + cause + ")");
}

} // namespace lumbrin::updater
