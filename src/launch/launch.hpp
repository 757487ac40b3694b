// Finding the game's executable inside an installed build and starting it. The game is a
// child process started directly (never through a shell) with one argument, its own working
// directory and the launcher's environment plus the player's identity; a detached thread reaps
// it, so the game keeps running when the command ends or the launcher quits.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumbrin::launch {

class [[nodiscard]] LaunchError {
  public:
    enum class Kind { BinaryNotFound, SpawnFailed };

    // `build_dir` is the installed build's directory itself, not the bundle inside it.
    static LaunchError binary_not_found(std::filesystem::path build_dir) {
        return {Kind::BinaryNotFound, build_dir.string()};
    }
    // `description` is the operating system's text for the failure.
    static LaunchError spawn_failed(std::string description) {
        return {Kind::SpawnFailed, std::move(description)};
    }

    Kind kind() const { return m_kind; }
    // The one line the page shows.
    std::string text() const;

  private:
    LaunchError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

template<typename T> using Result = std::expected<T, LaunchError>;

// One variable handed to the game; a later entry with the same name wins over an earlier one
// and over the launcher's own environment.
struct EnvVar {
    std::string name;
    std::string value;
};

// The layout the executable is expected in, as error texts name it.
inline constexpr std::string_view expected_layout = "Lumbrin.app/Contents/MacOS/<binary>";

// The sub-directories of `dir` (symbolic links followed), sorted component by component with
// names compared by their bytes. A directory that cannot be listed gives an empty list;
// entries that cannot be read are skipped.
std::vector<std::filesystem::path> read_dirs(const std::filesystem::path& dir);

// The "Lumbrin.app" of the first entry of `dirs` that holds one as a directory.
std::optional<std::filesystem::path>
find_app_bundle(const std::vector<std::filesystem::path>& dirs);

// The game's executable inside `build_dir`, found by file-system rules alone (the bundle's
// property list is not read): "Lumbrin" itself, else the first file named "Lumbrin...", else
// the one executable file of Contents/MacOS. BinaryNotFound when none of these fits.
Result<std::filesystem::path> resolve_game_executable(const std::filesystem::path& build_dir);

// Where the game's standard output and error go; its input is always the launcher's.
struct GameOutput {
    // A descriptor open for writing that takes both (it stays the caller's), or -1 for the
    // launcher's own streams.
    int fd = -1;
};

// Finds the executable and starts it with `argument` as its only argument, in the directory
// that holds it, with the launcher's environment merged with `env` and its output where
// `output` says. Returns once the process exists; its exit status is never reported.
Result<void> launch_game(const std::filesystem::path& build_dir, const std::string& argument,
                         const std::vector<EnvVar>& env, GameOutput output = {});

} // namespace lumbrin::launch
