// The name under which entries of a build land on one file of the disk the build is unpacked
// to. Linux's file systems compare names byte for byte; APFS and HFS+, as macOS formats them,
// ignore letter case and Unicode normalisation, so "Data/a.bin" and "data/A.bin", or a name
// spelled precomposed and decomposed, are one file there: planned as two, two workers would open
// and truncate the same file at once.
#pragma once

#include <string>
#include <string_view>

namespace lumbrin::sys {

// A key that is equal for two relative paths exactly when this platform's default file system
// takes them for the same file.
std::string same_file_key(std::string_view relative);

using SameFileKey = std::string (*)(std::string_view relative);

} // namespace lumbrin::sys
