// The install record: which build is installed ("current.json" in the managed directory) and
// which version tags may name a build directory under "versions".
#pragma once

#include "disk/install_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::install {

struct CurrentInstall {
    // The tag of the installed build as the gate named it; it passed validate_tag.
    std::string version;
    // The build directory: managed directory / "versions" / tag.
    std::filesystem::path install_path;

    bool operator==(const CurrentInstall&) const = default;
};

// Reads "current.json" in `dir`. Missing, unreadable, not UTF-8, not JSON, or without both
// string members "version" and "install_path": nothing, silently. Extra members are ignored.
std::optional<CurrentInstall> read_current(const std::filesystem::path& dir);

// Writes the record to "current.json.tmp" and renames it over "current.json", so a reader sees
// the old or the new record, never a mixture. Io when writing or renaming fails (the old record
// stays in force); CurrentUnreadable when a member is not valid UTF-8.
disk::Result<void> write_current_atomic(const std::filesystem::path& dir,
                                        const CurrentInstall& record);

// Accepts v?[0-9][0-9.]* unchanged; anything else is InvalidTag carrying the tag as given.
disk::Result<void> validate_tag(std::string_view tag);

} // namespace lumbrin::install
