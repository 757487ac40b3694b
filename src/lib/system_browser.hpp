// The system's browser as the router's Opener, for the hosts that have one (the window and the
// command line).
#pragma once

#include "sys/opener.hpp"
#include "lib/router.hpp"

namespace lumbrin::lib {

class SystemBrowser final : public Opener {
  public:
    std::expected<void, std::string> open_url(const std::string& url) override {
        return sys::open_in_browser(url);
    }
};

} // namespace lumbrin::lib
