#if !defined(__APPLE__)
#error "opener_macos.mm is the macOS opener; Linux builds opener_linux.cpp"
#endif

#include "identity/opener.hpp"
#include "identity/opener_spawn.hpp"

namespace lumbrin::identity {

// /usr/bin/open hands an http(s) address to the default browser (Launch Services) and returns
// at once; its full path keeps a doctored $PATH out of the choice.
std::expected<void, std::string> open_in_browser(const std::string& url) {
    return spawn_opener("/usr/bin/open", SearchPath::No, url);
}

} // namespace lumbrin::identity
