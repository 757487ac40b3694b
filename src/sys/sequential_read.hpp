// A hint that a file is about to be read once from front to back, so the system reads ahead
// further than it would for random reads. Only a hint: where it is refused nothing changes.
#pragma once

namespace lumbrin::sys {

void advise_sequential_read(int fd);

} // namespace lumbrin::sys
