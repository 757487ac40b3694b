#if defined(__APPLE__)
#error "opener_linux.cpp is the Linux opener; macOS builds opener_macos.mm"
#endif

#include "identity/opener.hpp"
#include "identity/opener_spawn.hpp"

namespace lumbrin::identity {

// xdg-open picks the desktop's browser, or $BROWSER where no desktop answers.
std::expected<void, std::string> open_in_browser(const std::string& url) {
    return spawn_opener("xdg-open", SearchPath::Yes, url);
}

} // namespace lumbrin::identity
