// The system's browser and file manager as the router's Opener, for the hosts that have them
// (the window and the command line).
#pragma once

#include "lib/router.hpp"
#include "sys/opener.hpp"

namespace lumbrin::lib {

class SystemBrowser final : public Opener {
  public:
    std::expected<void, std::string> open_url(const std::string& url) override {
        return sys::open_in_browser(url);
    }
    std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
        return sys::open_folder(folder);
    }
};

} // namespace lumbrin::lib
