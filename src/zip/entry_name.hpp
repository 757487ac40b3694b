// What unpacking makes of an entry's stored name: a safe relative path, a name to refuse, or
// the metadata that macOS archivers add.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumbrin::zip {

enum class EntryName { Extract, Unsafe, Junk };

struct ClassifiedName {
    EntryName kind;
    // For Extract: the name as a clean relative path ("." and ".." resolved); may be empty,
    // meaning the destination itself.
    std::filesystem::path relative;
};

// Unsafe: holds a NUL, is absolute, or climbs above its start through "..". Junk: one of its
// components is "__MACOSX" or begins with "._" (macOS archivers' metadata).
ClassifiedName classify_entry_name(std::string_view name);

// A stored name ending in "/" or "\\" names a directory.
bool is_directory_name(std::string_view name);

} // namespace lumbrin::zip
