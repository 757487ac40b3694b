// The managed folder's shape on disk: every path the launcher keeps there is named here, and
// the install record is read and written here. Players' folders keep this shape from one launcher
// version to the next: a name changed here is a folder of theirs the launcher no longer finds.
#pragma once

#include "disk/install_error.hpp"
#include "install/store.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::install {

class Layout {
  public:
    explicit Layout(std::filesystem::path managed_dir) : m_root(std::move(managed_dir)) {}

    const std::filesystem::path& root() const { return m_root; }

    // "versions": one folder per build, named by its tag.
    std::filesystem::path versions() const;
    std::filesystem::path build(std::string_view tag) const;
    // "tmp": archives being downloaded or assembled, with their resume records.
    std::filesystem::path staging() const;
    // "archives": the installed build's archive, kept for patches and repair.
    std::filesystem::path archives() const;
    // "indexes/<tag>.index": the list of a build's files.
    std::filesystem::path index(std::string_view tag) const;
    // "operation.lock": held by whichever launcher is changing the game's files.
    std::filesystem::path operation_lock() const;
    // "current.json": the install record.
    std::filesystem::path record() const;
    // "settings.json": the player's choices (lib/settings.hpp).
    std::filesystem::path settings() const;
    // The name of a build's archive, in staging and among the kept archives.
    static std::string archive_name(std::string_view tag);

    // Reads the record, "current.json". Missing, unreadable, not UTF-8, not JSON, or without both
    // string members "version" and "install_path": nothing, silently. Extra members are ignored.
    std::optional<CurrentInstall> read_record() const;
    // Whether a file (of any kind) stands where the record goes; Io when that cannot be told.
    disk::Result<bool> record_exists() const;
    // Writes the record to "current.json.tmp" and renames it over "current.json", so a reader
    // sees the old or the new record, never a mixture. Io when writing or renaming fails (the old
    // record stays in force); CurrentUnreadable when a member is not valid UTF-8.
    disk::Result<void> write_record(const CurrentInstall& record) const;

  private:
    std::filesystem::path m_root;
};

} // namespace lumbrin::install
