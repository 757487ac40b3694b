// A launcher stand-in built from the real updater (the test build that reads its update host
// and key from the environment): `--update` checks, installs and restarts into the installed
// file the way the window does; `--version` prints the version it was built as.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
    using namespace lumbrin;
    // Resolved before anything can replace the file.
    const std::string executable = updater::running_executable().string();
    const std::string mode = argc > 1 ? argv[1] : "--version";
    if (mode == "--version") {
        std::printf("lumbrin-launcher %s\n", LUMBRIN_PROBE_VERSION);
        return 0;
    }
    if (mode != "--update")
        return 64;

    auto offer = updater::check();
    if (!offer) {
        std::printf("check failed: %s\n", offer.error().text().c_str());
        return 2;
    }
    if (!*offer) {
        std::printf("no update\n");
        return 0;
    }
    auto installed = updater::download_and_install(**offer, {});
    if (!installed) {
        std::printf("install failed: %s\n", installed.error().text().c_str());
        return 3;
    }
    std::fflush(stdout);
    char version_flag[] = "--version";
    char* arguments[] = {const_cast<char*>(executable.c_str()), version_flag, nullptr};
    ::execv(executable.c_str(), arguments);
    std::printf("restart failed\n");
    return 4;
}
