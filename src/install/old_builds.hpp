// Builds under "versions" that are no longer the installed one. The store never removes one of
// its own accord (installing adds a folder per tag); these only find them and, when the player
// asks, remove them. Only folders named by a valid tag are builds: nothing else in "versions",
// and nothing outside it, is ever touched.
#pragma once

#include "disk/install_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbrin::install {

struct OldBuild {
    // The folder's name, the tag it was installed under.
    std::string version;
    // The room it takes on disk (tree_size).
    std::uint64_t bytes = 0;

    bool operator==(const OldBuild&) const = default;
};

struct KeptBuild {
    std::string version;
    // What it still takes; 0 for an entry that is no folder of ours.
    std::uint64_t bytes = 0;
    // Why it stays, e.g. "the game is running from it".
    std::string reason;

    bool operator==(const KeptBuild&) const = default;
};

struct BuildRemoval {
    std::vector<OldBuild> removed;
    std::vector<KeptBuild> kept;
};

// The folders of "versions" in the managed directory `dir` named by a valid tag, other than the
// installed build's (by tag or by the folder "current.json" names), oldest version first.
// Links, files and entries of other names are no builds and are left out. No "versions" at all:
// none. CurrentUnreadable when "current.json" is there but cannot be read (no folder can then
// be told apart from the installed one); Io when "versions" or a folder cannot be read.
disk::Result<std::vector<OldBuild>> find_old_builds(const std::filesystem::path& dir);

// Removes those folders except any that a running program was started from. An entry named
// like a build that is a link or a file is reported as kept, left as it is; a folder that
// cannot be read or removed is kept with the reason. Fails as find_old_builds does, and with Io
// when the running programs cannot be listed: nothing is removed then.
disk::Result<BuildRemoval> remove_old_builds(const std::filesystem::path& dir);

} // namespace lumbrin::install
