// install-bundle ARCHIVE TARGET: puts the application bundle of the .app.tar.gz ARCHIVE in place
// of the bundle TARGET with updater::install_bundle, the steps a self-update takes once its
// download is verified. The macOS workflow installs the packed release this way and then asks
// codesign and Gatekeeper whether the installed bundle is still sound.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "updater/replace.hpp"
#include "updater/staging.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::fprintf(stderr, "usage: install-bundle ARCHIVE.app.tar.gz TARGET.app\n");
        return 2;
    }
    std::error_code error;
    const fs::path target = fs::absolute(argv[2], error);
    if (error) {
        std::fprintf(stderr, "install-bundle: %s: %s\n", argv[2], error.message().c_str());
        return 1;
    }
    // The updater installs from a download staged beside the bundle, and consumes it.
    const fs::path staged = lumbrin::updater::staging_path(target, "download");
    if (!fs::copy_file(argv[1], staged, error)) {
        std::fprintf(stderr, "install-bundle: cannot copy %s to %s: %s\n", argv[1], staged.c_str(),
                     error.message().c_str());
        return 1;
    }
    auto installed = lumbrin::updater::install_bundle(staged, target);
    if (!installed) {
        std::fprintf(stderr, "install-bundle: %s\n", installed.error().text().c_str());
        return 1;
    }
    return 0;
}
