// devgate --port N --builds DIR [--host 127.0.0.1]: the local gate as a program for the demo.
// Prints its address once listening and serves until it is stopped (SIGINT, SIGTERM).
// --rate N sends archive bytes at no more than N bytes per second, as a real line would;
// --sample-size N makes the sample build (served without --builds) about N bytes larger, so
// that a download of it shows its progress for a while.
// SIGHUP publishes a new release without losing the accounts and sessions held in memory: the
// zips of DIR are read again and the newest becomes the current build, with a line on standard
// error saying which (or why not).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "devgate/devgate.hpp"

namespace {

int usage() {
    std::cerr << "usage: devgate [--port N] [--builds DIR] [--host ADDRESS] [--rate BYTES_PER_S]"
                 " [--sample-size BYTES]\n";
    return 2;
}

// A count of bytes in decimal digits only.
std::optional<std::uint64_t> byte_count(const std::string& value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long count = std::strtoull(value.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') {
        return std::nullopt;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    lumbrin::devgate::Options options;
    std::uint64_t rate = 0;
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
        } else if (arg == "--rate" || arg == "--sample-size") {
            auto count = byte_count(value);
            if (!count) {
                return usage();
            }
            (arg == "--rate" ? rate : options.sample_filler) = *count;
        } else {
            return usage();
        }
    }

    // Block the signals before any thread starts, so that only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto gate = lumbrin::devgate::DevGate::start(options);
    if (!gate) {
        std::cerr << "devgate: " << gate.error() << "\n";
        return 1;
    }
    auto serving = [](const lumbrin::devgate::Build& build) {
        std::cerr << "devgate: serving build " << build.version << " (" << build.zip.string()
                  << ", sha256 " << build.sha256 << ")";
    };
    if (rate > 0) {
        lumbrin::devgate::FileServing serving;
        serving.send_rate = rate;
        (*gate)->set_file_serving(serving);
    }
    std::cout << (*gate)->url() << std::endl;
    serving((*gate)->current_build());
    std::cerr << "; invite code \"demo\"\n";

    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGHUP) {
        auto build = (*gate)->reload_builds();
        if (build) {
            serving(*build);
            std::cerr << "\n";
        } else {
            std::cerr << "devgate: " << build.error() << "\n";
        }
    }
    return 0;
}
