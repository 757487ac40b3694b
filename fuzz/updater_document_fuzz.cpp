// The launcher-update document, as any body the update host returns.
#include <cstdlib>

#include "updater/updater.hpp"
#include "version/version.hpp"

namespace {

lumbrin::updater::Settings settings() {
    lumbrin::updater::Settings settings;
    settings.endpoint = "https://updates.example/launcher/updater.json";
    settings.current_version = "0.3.1";
    settings.platform = "linux-x86_64";
    settings.target = "/nonexistent/lumbrin-launcher";
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin;
    static const updater::Settings fixed = settings();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto offer = updater::read_document(text, fixed);
    if (!offer || !*offer)
        return 0;
    // Only a newer version for this platform is ever offered.
    const updater::Offer& offered = **offer;
    if (offered.platform != fixed.platform ||
        !version::is_newer(offered.version, fixed.current_version))
        std::abort();
    return 0;
}
