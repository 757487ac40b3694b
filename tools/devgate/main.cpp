// devgate --port N --builds DIR [--host 127.0.0.1]: the local gate as a program for the demo.
// Prints its address once listening and serves until it is stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "devgate/devgate.hpp"

namespace {

int usage() {
    std::cerr << "usage: devgate [--port N] [--builds DIR] [--host ADDRESS]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    lumbrin::devgate::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            unsigned long port = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port > 65535) {
                return usage();
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--builds") {
            options.builds_dir = value;
        } else if (arg == "--host") {
            options.host = value;
        } else {
            return usage();
        }
    }

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto gate = lumbrin::devgate::DevGate::start(options);
    if (!gate) {
        std::cerr << "devgate: " << gate.error() << "\n";
        return 1;
    }
    auto build = (*gate)->current_build();
    std::cout << (*gate)->url() << std::endl;
    std::cerr << "devgate: serving build " << build.version << " (" << build.zip.string()
              << ", sha256 " << build.sha256 << "); invite code \"demo\"\n";

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
