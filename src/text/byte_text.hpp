// Byte amounts as the page writes them, so a figure in an error line reads like the same
// figure under the progress bar.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumbrin::text {

// From 1 GiB: GiB with one decimal and " GB"; from 1 MiB: MiB with one decimal and " MB";
// below: whole KiB, halves rounded up, and " KB" (so "0 KB" under 512 bytes). Decimals round
// half up on the exact value, as the page's number formatting does.
std::string format_bytes(std::uint64_t bytes);

// A byte amount as a player types it, in the progress figures' powers of 1024: a number with
// at most one point and up to nine decimals, then optionally K, M or G (either case, "B" or
// "iB" may follow: "5MB", "5MiB"); a plain number, or one followed by B alone, counts bytes, as
// curl's --limit-rate does. Blanks around it and between number and unit are allowed.
// Fractions of a byte are rounded to the nearest byte. The line of a refusal names what was
// typed: "not a size: "5X" (write it as 500K, 5M or 1.5M)", or ""…" is too large" past 2^63-1.
std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view typed);

} // namespace lumbrin::text
