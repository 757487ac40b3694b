// The platform-neutral half of the opener: checks the address and starts the platform's
// opening tool with it as a single argument, then waits for the tool's verdict.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumbrin::identity {

// Whether `url` begins with http:// or https:// (the scheme in any case).
bool is_web_address(std::string_view url);

enum class SearchPath { No, Yes };

// Starts `program url` without a shell (found on $PATH with SearchPath::Yes) and waits for
// it: a non-zero exit fails with "<program> exited with status N". A tool still running after
// a grace period has handed the address on; it is reaped in the background.
std::expected<void, std::string> spawn_opener(const char* program, SearchPath search,
                                              const std::string& url);

} // namespace lumbrin::identity
