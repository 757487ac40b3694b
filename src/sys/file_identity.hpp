// What a file is, whatever its name: the device and inode pair that stays the same across
// renames and links, and differs for a folder put in another's place.
#pragma once

#include <compare>
#include <sys/stat.h>

namespace lumbrin::sys {

struct FileIdentity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

} // namespace lumbrin::sys
