// The updater library the host was linked with, as the router's SelfUpdater. Header-only on
// purpose: the launcher links the shipped updater, the window tests' launcher links the build
// that names its own update host, and each host gets the one it links.
#pragma once

#include "lib/router.hpp"
#include "lib/self_update_start.hpp"
#include "result/try.hpp"
#include "updater/updater.hpp"

namespace lumbrin::lib {

class LinkedUpdater final : public SelfUpdater {
  public:
    std::expected<std::optional<updater::Offer>, std::string> check() override {
        return TRY(updater::check(TRY(settings())));
    }

    std::expected<void, std::string>
    download_and_install(const updater::Offer& offer, const updater::Progress& progress) override {
        TRY(updater::download_and_install(offer, progress, TRY(settings())));
        return {};
    }

  private:
    // The running launcher is kept until the new one has started; without the managed
    // directory there is no way back, and no update either.
    static std::expected<updater::Settings, std::string> settings() {
        auto settings = TRY(updater::Settings::current());
        settings.rollback_folder = TRY(rollback_folder());
        return settings;
    }
};

} // namespace lumbrin::lib
