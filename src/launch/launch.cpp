/*
 * Turns an installed build's directory into a running game process. launch_game gets a path from
 * resolve_game_executable, which looks for the bundle in the directory itself, then one level down
 * through read_dirs and find_app_bundle, and passes that path, the argument and the merged
 * environment to the spawn call. File-system queries report through error codes, so an unreadable
 * entry counts as absent and a failed search comes back as a LaunchError. Listings are sorted
 * before a choice is made, so the pick does not depend on the order the disk returns.
 */
#include "launch/launch.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "result/try.hpp"
#include "sys/diagnostics.hpp"
#include "sys/process.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace lumbrin::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view bundle_name = "Lumbrin.app";
constexpr std::string_view binary_name = "Lumbrin";

// Follows symbolic links. The error_code overload answers false for a missing or unreadable path,
// where the other one would throw.
bool is_dir_entry(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_file_entry(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Whether any execute bit is set; entries whose metadata cannot be read count as not
// executable.
bool has_execute_bit(const fs::path& path) {
    // stat follows links, so a symbolic link is judged by the mode of its target.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The launcher's environment with every name of `overrides` replaced, then the overrides
// themselves in order (a later override of the same name replaces an earlier one).
std::vector<std::string> merged_environment(const std::vector<EnvVar>& overrides) {
    auto overridden = [&](std::string_view entry) {
        // The name ends before the first '=', so a value may contain more of them. With no '=' at
        // all, find gives npos and substr takes the whole entry as the name.
        auto name = entry.substr(0, entry.find('='));
        return std::any_of(overrides.begin(), overrides.end(),
                           [&](const EnvVar& var) { return var.name == name; });
    };
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!overridden(*entry))
            result.emplace_back(*entry);
    }
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        // Only the last of several equal names survives, at its own place: A=1, B=2, A=3 gives
        // B=2, A=3.
        bool replaced_later =
            std::any_of(overrides.begin() + static_cast<std::ptrdiff_t>(i) + 1, overrides.end(),
                        [&](const EnvVar& later) { return later.name == overrides[i].name; });
        if (!replaced_later)
            result.push_back(overrides[i].name + "=" + overrides[i].value);
    }
    return result;
}

} // namespace

std::string LaunchError::text() const {
    switch (m_kind) {
    case Kind::BinaryNotFound:
        return "game binary not found under " + m_detail + ": expected " +
               std::string(expected_layout);
    case Kind::SpawnFailed:
        return "failed to start the game: " + m_detail;
    }
    return {};
}

std::vector<fs::path> read_dirs(const fs::path& dir) {
    std::vector<fs::path> result;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return result;
    // increment(ec) replaces ++, which would throw. A listing that fails half way ends the loop
    // and keeps the entries gathered so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (is_dir_entry(it->path()))
            result.push_back(it->path());
    }
    // path::compare goes component by component and compares names as byte strings.
    std::sort(result.begin(), result.end(),
              [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
    return result;
}

std::optional<fs::path> find_app_bundle(const std::vector<fs::path>& dirs) {
    for (const auto& dir : dirs) {
        auto bundle = dir / bundle_name;
        if (is_dir_entry(bundle))
            return bundle;
    }
    return std::nullopt;
}

Result<fs::path> resolve_game_executable(const fs::path& build_dir) {
    auto not_found = [&] { return std::unexpected(LaunchError::binary_not_found(build_dir)); };

    std::optional<fs::path> bundle;
    // A bundle directly in the build directory wins, and the sub-directories are then not listed
    // at all.
    if (is_dir_entry(build_dir / bundle_name))
        bundle = build_dir / bundle_name;
    else
        bundle = find_app_bundle(read_dirs(build_dir));
    if (!bundle)
        return not_found();

    auto exe_dir = *bundle / "Contents" / "MacOS";
    // The exact name is taken without looking at its execute bit, so a file without one is still
    // chosen and any trouble with it shows up at the spawn.
    if (is_file_entry(exe_dir / binary_name))
        return exe_dir / binary_name;

    std::error_code ec;
    fs::directory_iterator it(exe_dir, ec);
    if (ec)
        return not_found();
    std::vector<fs::path> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = it->path().filename().string();
        // macOS writes "._" companion files for metadata on some file systems. Kept, an executable
        // "._Lumbrin" could count as a second executable below and spoil the single-candidate
        // rule.
        if (name.starts_with("._"))
            continue;
        if (is_file_entry(it->path()))
            kept.push_back(it->path());
    }
    std::sort(kept.begin(), kept.end(),
              [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });

    for (const auto& entry : kept) {
        auto name = entry.filename().string();
        // The list is sorted, so of "Lumbrin-a" and "Lumbrin-b" the first is returned. Execute
        // bits play no part here either.
        if (text::is_valid_utf8(name) && name.starts_with(binary_name))
            return entry;
    }
    std::vector<fs::path> executables;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(executables), has_execute_bit);
    // With two or more candidates nothing says which is the game, so the search fails instead of
    // guessing.
    if (executables.size() == 1)
        return executables.front();
    return not_found();
}

Result<void> launch_game(const fs::path& build_dir, const std::string& argument,
                         const std::vector<EnvVar>& env, GameOutput output) {
    // TRY hands a failed search straight back to the caller, before any process is started.
    auto binary = TRY(resolve_game_executable(build_dir));

    auto working_dir = binary.has_parent_path() ? binary.parent_path() : build_dir;
    const auto stream =
        output.fd >= 0 ? sys::Stream::descriptor(output.fd) : sys::Stream::inherit();
    auto pid = sys::spawn(sys::Command{
        .argv = {binary.string(), argument},
        .environment = merged_environment(env),
        .working_dir = working_dir,
        .output = stream,
        .error = stream,
    });
    if (!pid)
        return std::unexpected(LaunchError::spawn_failed(pid.error().message()));

    // The game is running now whatever happens next; the waiter only reaps it so that no
    // zombie is left behind, and nobody joins it.
    if (auto reaper = sys::reap_in_background(*pid); !reaper)
        sys::diagnostic("could not start a thread to wait for the game: ", reaper.error());
    // A missing reaper thread leaves a diagnostic but still counts as success, since the game has
    // already started.
    return {};
}

} // namespace lumbrin::launch
