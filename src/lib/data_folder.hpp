// Where this build keeps its data, not yet created: the shipped launcher in the platform's
// folder for applications' data under its bundle identifier (data_folder.cpp); a test build in a
// folder of its own, so that running the suites never touches a player's data
// (data_folder_automation.cpp). Internal to managed_dir.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumbrin::lib::detail {

// This build's application data directory.
std::expected<std::filesystem::path, std::string> application_data_dir();

// The platform's folder for the data of applications ($XDG_DATA_HOME or ~/.local/share on Linux,
// ~/Library/Application Support on macOS), or the resolver's description of why there is none.
std::expected<std::filesystem::path, std::string> platform_data_home();

} // namespace lumbrin::lib::detail
