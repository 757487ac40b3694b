// Byte amounts as the page writes them, so a figure in an error line reads like the same
// figure under the progress bar.
#pragma once

#include <cstdint>
#include <string>

namespace lumbrin::text {

// From 1 GiB: GiB with one decimal and " GB"; from 1 MiB: MiB with one decimal and " MB";
// below: whole KiB, halves rounded up, and " KB" (so "0 KB" under 512 bytes). Decimals round
// half up on the exact value, as the page's number formatting does.
std::string format_bytes(std::uint64_t bytes);

} // namespace lumbrin::text
