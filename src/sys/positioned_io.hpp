// Reads and writes at an offset of an open file, whole or not at all, interrupted calls taken
// up again: what the patch path does between the kept archive and the one it rebuilds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbrin::sys {

// False on a read error or when the file ends first (errno then tells which, 0 for the end).
bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size);
// False on a write error, errno set.
bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size);

} // namespace lumbrin::sys
