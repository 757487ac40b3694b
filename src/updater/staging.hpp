// Names beside the launcher for what is on its way in or out, so that every rename of an update
// stays on the launcher's own volume. Naming never fails.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumbrin::updater {

// A name beside `target` that no other file has, for staging an update on the same volume.
std::filesystem::path staging_path(const std::filesystem::path& target, std::string_view what);

// Where a new launcher executable waits beside `target` until it has shown that it starts.
std::filesystem::path staged_next_path(const std::filesystem::path& target);

} // namespace lumbrin::updater
