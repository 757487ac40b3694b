// download_bench [size in MiB, default 1024]
//
// Serves a reference archive from the devgate program on 127.0.0.1 and fetches it three times
// each through download_to_tmp and through `curl -s -o FILE`, keeping the best time of each.
// Targets: download_to_tmp in at most half of curl's time, peak RSS of this process below
// 32 MiB. Also reports the number of progress callbacks per GiB, which the window must coalesce.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/download.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;

bool write_reference(const fs::path& path, std::uint64_t size) {
    // Incompressible-looking bytes from a cheap generator, written in 1 MiB pieces.
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        auto n =
            static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - written));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        written += static_cast<std::uint64_t>(n);
    }
    return static_cast<bool>(out);
}

struct Server {
    pid_t pid = -1;
    std::string url;
};

// Starts the devgate program and reads the address it prints once it listens.
Server start_server(const fs::path& builds) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string builds_arg = builds.string();
    std::vector<char*> argv = {
        const_cast<char*>(DEVGATE_PROGRAM), const_cast<char*>("--port"), const_cast<char*>("0"),
        const_cast<char*>("--builds"),      builds_arg.data(),           nullptr};
    Server server;
    if (posix_spawn(&server.pid, DEVGATE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
        server.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
        server.url.push_back(c);
    }
    ::close(pipe_fds[0]);
    return server;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    std::uint64_t size = mib * 1024 * 1024;

    std::string pattern = (fs::temp_directory_path() / "download-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path work = pattern;
    fs::create_directories(work / "builds");
    std::printf("writing a %llu MiB reference archive...\n", static_cast<unsigned long long>(mib));
    if (!write_reference(work / "builds" / "Lumbrin-9.9.9.zip", size)) {
        std::fprintf(stderr, "cannot write the reference archive\n");
        return 1;
    }

    Server server = start_server(work / "builds");
    if (server.pid < 0 || server.url.empty()) {
        std::fprintf(stderr, "cannot start %s\n", DEVGATE_PROGRAM);
        return 1;
    }
    std::string url = server.url + "/files/Lumbrin-9.9.9.zip";

    double ours = 1e9;
    std::uint64_t callbacks = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        std::uint64_t calls = 0;
        std::uint64_t last = 0;
        auto start = Clock::now();
        auto path = lumbrin::install::download_to_tmp(
            work / "managed", "Lumbrin-9.9.9.zip", url,
            [&calls, &last](std::uint64_t downloaded, std::optional<std::uint64_t>) {
                ++calls;
                last = downloaded;
            });
        double took = seconds_since(start);
        if (!path || last != size) {
            std::fprintf(stderr, "download_to_tmp failed: %s\n",
                         path ? "short download" : path.error().text().c_str());
            ok = false;
            break;
        }
        ours = std::min(ours, took);
        callbacks = calls;
    }

    double tool = 1e9;
    std::string target = (work / "curl.zip").string();
    std::string command = "curl -s -o '" + target + "' '" + url + "'";
    for (int round = 0; round < rounds && ok; ++round) {
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            ok = false;
            break;
        }
        tool = std::min(tool, seconds_since(start));
    }

    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (!ok) {
        return 1;
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    double rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    double gib = static_cast<double>(size) / (1024.0 * 1024.0 * 1024.0);
    double ratio = ours / tool;
    std::printf("download_to_tmp: %.3f s (%.0f MiB/s)\n", ours, static_cast<double>(mib) / ours);
    std::printf("curl -s -o FILE: %.3f s (%.0f MiB/s)\n", tool, static_cast<double>(mib) / tool);
    std::printf("ratio: %.2fx curl's time (target <= 0.50): %s\n", ratio,
                ratio <= 0.5 ? "met" : "MISSED");
    std::printf("progress callbacks: %.0f per GiB\n", static_cast<double>(callbacks) / gib);
    std::printf("peak RSS: %.1f MiB (target < 32): %s\n", rss_mib, rss_mib < 32 ? "met" : "MISSED");
    return 0;
}
