// What an offer must be before anything is fetched for it: the checks that reading the update
// document and installing an offer share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace lumbrin::updater {

bool is_https(std::string_view url);
bool is_http(std::string_view url);

// A version or platform key is one token of the trusted comment: printable, no spaces.
bool is_token(std::string_view text);

// The last segment of the url's path; empty when there is none.
std::string file_name_of(std::string_view url);

// What is wrong with the artifact's url, if anything: it must be http(s), never plain http when
// the update information came over https, and end in a file name.
std::optional<std::string> url_problem(std::string_view url, std::string_view endpoint);

// A DocumentInvalid error saying what.
UpdaterError invalid(std::string what);

} // namespace lumbrin::updater
