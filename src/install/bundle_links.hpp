// Which symbolic links stored in a build archive are made as links. A Mac application that
// embeds a framework relies on the framework's links ("Versions/Current", the top-level names
// that lead through it): written as small files, they break the framework's code seal. So a
// stored link becomes a link when its target is relative and, followed with every other stored
// link it leads through, stays inside the application bundle that holds it at every step; any
// other link stays what it always was, a regular file holding the target's text, so that no
// link made by the installer can lead out of the build.
#pragma once

#include "sys/same_file_key.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumbrin::install {

// The longest target read for a link: macOS's PATH_MAX.
inline constexpr std::uint64_t max_link_target = 1024;

// Whether an entry's external attributes, made on Unix, say it is a symbolic link.
bool is_link_entry(std::uint8_t system, std::uint32_t attributes);

struct StoredLink {
    // Relative to the build, components separated by "/".
    std::string path;
    std::string target;
};

// For each of `links`, whether it is made as a link. Paths are compared through `key`, as the
// disk the build lands on compares them.
std::vector<bool> links_kept_as_links(std::span<const StoredLink> links,
                                      sys::SameFileKey key = sys::same_file_key);

} // namespace lumbrin::install
