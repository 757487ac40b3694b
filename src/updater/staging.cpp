/*
 * Builds hidden names in the target's own folder without touching the disk. A target "app" staged
 * for "download" becomes ".app.download-" and 16 random hex digits, while its waiting name is the
 * fixed ".app.next".
 */
#include "updater/staging.hpp"

#include <sodium.h>

#include <array>
#include <string>

namespace lumbrin::updater {

namespace fs = std::filesystem;

fs::path staging_path(const fs::path& target, std::string_view what) {
    std::array<unsigned char, 8> random{};
    randombytes_buf(random.data(), random.size());
    // Eight bytes give 16 hex digits, and sodium_bin2hex adds a terminating zero: 17.
    std::array<char, 17> hex{};
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    std::string name =
        "." + target.filename().string() + "." + std::string(what) + "-" + hex.data();
    return target.parent_path() / name;
}

fs::path staged_next_path(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".next");
}

} // namespace lumbrin::updater
