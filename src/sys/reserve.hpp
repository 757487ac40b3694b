// Reserving room for a file that is about to be written, so that the file system places its
// blocks up front (a large download is measurably faster to disk that way). Only a hint: the
// file's size still grows with what is written.
#pragma once

#include <cstdint>

namespace lumbrin::sys {

// Reserves `length` bytes from `offset` in the open file `fd`, keeping its size. False when
// the system has no way to, or refused; nothing else changes then.
bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length);

} // namespace lumbrin::sys
