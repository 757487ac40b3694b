// download_bench [size in MiB, default 1024]
//
// Serves a reference archive on 127.0.0.1 from a child process (sendfile, so that serving costs
// little and the child's memory is not counted) and fetches it three times each through
// download_to_tmp and through `curl -s -o FILE`, keeping the best time of each.
// Targets: download_to_tmp in at most half of curl's time, peak RSS of this process below
// 32 MiB. Also reports the number of progress callbacks per GiB, which the window must coalesce.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fetch/digest.hpp"
#include "fetch/download.hpp"
#include "http/http.hpp"
#include "support/reference_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;

// The defaults double as the failure value: start_server returns an untouched Server when the
// socket can't be set up, and main rejects a negative pid or an empty url.
struct Server {
    pid_t pid = -1;
    std::string url;
};

// Answers every connection with the whole file through sendfile, so that serving costs as
// little as possible and the time measured is the client's.
[[noreturn]] void serve(int listener, const fs::path& file, std::uint64_t size) {
    // One descriptor serves all connections. That works because sendfile is given its own offset
    // below, which leaves the descriptor's file position alone, so each reply starts at byte 0.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    for (;;) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        std::string head;
        char buffer[4096];
        // Reads up to the blank line that ends the request head, which may arrive split over
        // several reads. Nothing in it is examined: any path or header gets the same reply.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                            "Content-Length: " +
                            std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        // The body follows only when the head went out whole; otherwise the Content-Length
        // promised to the client would not line up with what it receives.
        if (::write(client, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size())) {
            off_t offset = 0;
            // One sendfile call may send less than asked, and on Linux it never sends more than
            // about 2 GiB. It advances offset by what it sent, so the loop asks for the rest until
            // offset reaches size; zero or an error ends the reply early.
            while (static_cast<std::uint64_t>(offset) < size) {
                if (::sendfile(client, fd, &offset, size - static_cast<std::uint64_t>(offset)) <=
                    0) {
                    break;
                }
            }
        }
        ::close(client);
    }
}

// Binds and listens before the fork, so a client can connect as soon as this returns: the kernel
// queues the connection until the child accepts it. The port is left at 0, the kernel picks a free
// one, and getsockname reads it back into address for the url.
Server start_server(const fs::path& file, std::uint64_t size) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    Server server;
    server.pid = ::fork();
    // serve never returns, so the child can't fall through into the rest of main and run the
    // benchmark a second time.
    if (server.pid == 0) {
        serve(listener, file, size);
    }
    ::close(listener);
    server.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    return server;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // The default of 1024 MiB gives 1073741824 bytes, the size used for the archive, the
    // Content-Length and the final check alike.
    std::uint64_t size = mib * 1024 * 1024;

    std::string pattern = (fs::temp_directory_path() / "download-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the path is taken from
    // pattern only after the call.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path work = pattern;
    fs::create_directories(work / "builds");
    std::printf("writing a %llu MiB reference archive...\n", static_cast<unsigned long long>(mib));
    if (!lumbrin::bench::write_reference_bytes(work / "builds" / "Lumbrin-9.9.9.zip", size)) {
        std::fprintf(stderr, "cannot write the reference archive\n");
        return 1;
    }

    // The archive has to be complete by now, because the child announces size and sends from this
    // very file.
    Server server = start_server(work / "builds" / "Lumbrin-9.9.9.zip", size);
    if (server.pid < 0 || server.url.empty()) {
        std::fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    std::string url = server.url + "/files/Lumbrin-9.9.9.zip";
    // The digest the download is checked against, as a grant would name it.
    lumbrin::fetch::ArchiveSpec spec{"9.9.9", "", size};
    {
        auto digest =
            lumbrin::fetch::GrowingFileDigest::start(work / "builds" / "Lumbrin-9.9.9.zip", size);
        // An error from start is carried over into the same kind of result that finish gives, so
        // the single check below covers both.
        auto computed = digest ? (*digest)->finish() : std::unexpected(digest.error());
        if (!computed) {
            std::fprintf(stderr, "cannot hash the reference archive\n");
            return 1;
        }
        spec.sha256 = *computed;
    }

    // Far above any real time, so the first round that succeeds replaces it in std::min.
    double ours = 1e9;
    std::uint64_t callbacks = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        std::uint64_t calls = 0;
        std::uint64_t last = 0;
        // Each round from nothing: an archive already complete would not be fetched again.
        std::error_code ignored;
        fs::remove_all(work / "managed", ignored);
        // The clock starts after the old files are removed, so the cleanup isn't counted.
        auto start = Clock::now();
        lumbrin::fetch::FetchOptions options;
        options.staging = work / "managed" / "tmp";
        options.install_dir = work / "managed";
        options.progress = [&calls, &last](std::uint64_t downloaded, std::optional<std::uint64_t>) {
            ++calls;
            last = downloaded;
        };
        auto path = lumbrin::fetch::download_to_tmp("Lumbrin-9.9.9.zip", url, spec, options);
        double took = seconds_since(start);
        // Success needs both a returned path and a last progress report equal to size. With a path
        // but a smaller count the message reads "short download".
        if (!path || last != size) {
            std::fprintf(stderr, "download_to_tmp failed: %s\n",
                         path ? "short download" : path.error().error.text().c_str());
            ok = false;
            break;
        }
        ours = std::min(ours, took);
        // Holds the count of the latest round, which need not be the round with the best time.
        callbacks = calls;
    }

    // libcurl's own limit here: the same transfer through the shared client, bytes dropped.
    double limit = 1e9;
    for (int round = 0; round < rounds && ok; ++round) {
        lumbrin::http::Request request;
        request.url = url;
        lumbrin::http::Receiver receiver;
        // Both callbacks return true whatever arrives and keep nothing, so these rounds add no
        // hashing or disk writes of their own to the transfer.
        receiver.on_response = [](std::uint16_t, std::optional<std::uint64_t>) { return true; };
        receiver.on_data = [](std::span<const char>) { return true; };
        auto start = Clock::now();
        if (!lumbrin::http::stream(request, receiver)) {
            ok = false;
            break;
        }
        limit = std::min(limit, seconds_since(start));
    }

    double tool = 1e9;
    std::string target = (work / "curl.zip").string();
    std::string command = "curl -s -o '" + target + "' '" + url + "'";
    for (int round = 0; round < rounds && ok; ++round) {
        // The time covers starting the shell and the curl program as well as the transfer.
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
    // Checked only after the server is reaped and the work directory removed, so a failed round
    // leaves neither behind.
    if (!ok) {
        return 1;
    }

    // RUSAGE_SELF leaves out child processes, so neither the server nor curl adds to the peak.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB: 20480 becomes 20.0 MiB.
    double rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    double gib = static_cast<double>(size) / (1024.0 * 1024.0 * 1024.0);
    // With 0.8 s here and 2.0 s for curl the ratio is 0.40, which meets the target.
    double ratio = ours / tool;
    std::printf("download_to_tmp (with SHA-256): %.3f s (%.0f MiB/s)\n", ours,
                static_cast<double>(mib) / ours);
    std::printf("libcurl, nothing written: %.3f s (%.0f MiB/s)\n", limit,
                static_cast<double>(mib) / limit);
    std::printf("curl -s -o FILE: %.3f s (%.0f MiB/s)\n", tool, static_cast<double>(mib) / tool);
    std::printf("ratio: %.2fx curl's time (target <= 0.50): %s\n", ratio,
                ratio <= 0.5 ? "met" : "MISSED");
    // Scaled by size: 100 callbacks for 512 MiB, which is 0.5 GiB, print as 200 per GiB.
    std::printf("progress callbacks: %.0f per GiB\n", static_cast<double>(callbacks) / gib);
    std::printf("peak RSS: %.1f MiB (target < 32): %s\n", rss_mib, rss_mib < 32 ? "met" : "MISSED");
    // A missed target is only printed. Status 1 is kept for runs that could not be carried out.
    return 0;
}
