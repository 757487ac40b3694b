// The install record (which build is installed; install::Layout reads and writes it) and which
// version tags may name a build folder.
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

// Accepts v?[0-9][0-9.]* unchanged; anything else is InvalidTag carrying the tag as given.
disk::Result<void> validate_tag(std::string_view tag);

} // namespace lumbrin::install
