// Addresses as a diagnostic or a log line may show them: scheme, host, port and path, so that
// whoever reads the log still sees what was asked of whom, and nothing that opens a door. A
// granted download address carries its signature in the query, an address may carry a user
// and password, and a fragment can hold anything.
#pragma once

#include <string>
#include <string_view>

namespace lumbrin::http {

// `url` with its query replaced by "?…", its fragment and any user and password left out:
// "https://cdn.example/a.zip?…" for "https://u:p@cdn.example/a.zip?sig=1#x".
std::string address_for_log(std::string_view url);

// `text` with every address in it (a scheme and "://", up to white space, a quotation mark or an
// angle bracket) shown as address_for_log shows it, for texts made elsewhere, such as the HTTP
// library's own error messages, which may name a proxy's address with its password.
std::string addresses_for_log(std::string_view text);

} // namespace lumbrin::http
