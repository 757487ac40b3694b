// Making what an update wrote survive a power cut: files and folders flushed to the disk
// itself, and renames made durable by flushing the folder that holds them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "updater/updater.hpp"

namespace lumbrin::updater {

// The Install failure of a system call: `what`, then the text of `error` (an errno value).
UpdaterError install_error(std::string what, int error);

// Flushes `fd` to the disk itself where the system can (F_FULLFSYNC), else as fsync does;
// answers 0, or -1 with errno set.
int flush(int fd);

// Flushes `directory`, so that the renames inside it last. A folder that cannot be opened or
// flushed is passed over: the rename it holds has happened either way.
void sync_directory(const std::filesystem::path& directory);

// Opens `path` without following a link and flushes it with `sync`. Fails with Install when it
// cannot be opened or flushed.
Result<void> sync_path(const std::filesystem::path& path, int (*sync)(int) = ::fsync);

// Flushes every file and folder below `root` (links are passed over), then `root` itself to the
// disk. Fails with Install at the first entry that cannot be listed, opened or flushed.
Result<void> sync_tree(const std::filesystem::path& root);

// Renames `from` over `to` in one step and flushes the folder. Fails with Install, and touches
// nothing, when the rename fails.
Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace lumbrin::updater
