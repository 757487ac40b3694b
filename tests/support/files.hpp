// Whole files for tests: what a test writes before a run and reads back after it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::test {

// The file's bytes; empty when it cannot be opened, so that "nothing was written" compares
// equal to "".
std::string read_file(const std::filesystem::path& path);

// Replaces the file with `content`, creating its parent folders, then sets `mode` when given.
// A failure fails the test.
void write_file(const std::filesystem::path& path, std::string_view content,
                std::optional<std::filesystem::perms> mode = std::nullopt);

} // namespace lumbrin::test
