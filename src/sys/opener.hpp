// Opens an address in the system's default browser, or a folder in the system's file manager,
// without a shell: `xdg-open` on Linux (which honours $BROWSER), `/usr/bin/open` on macOS, each
// started with an argument vector.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumbrin::sys {

// Whether `url` begins with http:// or https:// (the scheme in any case).
bool is_web_address(std::string_view url);

// Only http:// and https:// addresses are opened; anything else is refused before a process
// starts. Waits for the opening tool: a non-zero exit fails with a description such as
// "xdg-open exited with status 3"; a tool still running after 5 s is running the browser in the
// foreground, so the address has arrived and that counts as opened (the tool is reaped in the
// background). Runs on the calling thread.
std::expected<void, std::string> open_in_browser(const std::string& url);

// Shows `folder` in the file manager (the Finder on macOS). Only an absolute path naming an
// existing directory is handed over; anything else is refused before a process starts. Waits
// for the tool as open_in_browser does.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

} // namespace lumbrin::sys
