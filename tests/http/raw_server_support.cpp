/*
 * Runs one background thread that accepts a client, reads its request head, gives the connection
 * to the script and then takes the next client. The waits for a client, for request bytes and for
 * room to send share one poll loop, which ends when the stop flag is set. That flag and the byte
 * counter belong to the server and are only referenced by each connection, so a connection must
 * not outlive its server.
 */
#include "http/raw_server.hpp"

#include <csignal>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumbrin::fixtures {

namespace {

constexpr int poll_interval_ms = 50;

// Waits until `fd` is ready for `events`, looking at the stop flag between short waits.
bool wait_for(int fd, short events, const std::atomic<bool>& stopping) {
    while (!stopping) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, poll_interval_ms);
        // poll reports POLLHUP and POLLERR even when not asked; counting them as ready lets the
        // next recv or send meet the failure itself.
        if (ready > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        // A timeout (0) and an interrupted wait both go round again, past the stop flag.
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// Reads up to the blank line that ends the request head; the request itself is not examined.
bool read_request_head(int fd, const std::atomic<bool>& stopping) {
    std::string head;
    char buffer[4096];
    // The whole head is searched after each read because the blank line may be split over two
    // reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!wait_for(fd, POLLIN, stopping))
            return false;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace

bool RawConnection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_for(m_fd, POLLOUT, m_stopping))
            return false;
        ssize_t put = ::send(m_fd, bytes.data(), bytes.size(), 0);
        if (put <= 0)
            return false;
        // send may take fewer bytes than offered: if 4 of 10 are taken, 4 are counted and the last
        // 6 are offered next.
        m_sent += static_cast<std::uint64_t>(put);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

RawServer::RawServer(Script script)
    : m_script(std::move(script)), m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
    // A client that hangs up mid-reply must fail the script's write, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0 for the system to fill; getsockname then writes the chosen one over
    // `address`.
    socklen_t length = sizeof address;
    if (m_listener.get() < 0 ||
        ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.get(), 8) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the raw server could not listen on 127.0.0.1";
        // No thread has started on this path, which is why the destructor tests joinable().
        return;
    }
    m_port = ntohs(address.sin_port);
    // Started last, so the thread finds the listener already listening.
    m_thread = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

void RawServer::serve() {
    while (wait_for(m_listener.get(), POLLIN, m_stopping)) {
        sys::UniqueFd client(::accept(m_listener.get(), nullptr, nullptr));
        if (client.get() < 0)
            continue;
        if (!read_request_head(client.get(), m_stopping))
            continue;
        RawConnection connection(client.get(), m_stopping, m_sent);
        m_script(connection);
    }
}

} // namespace lumbrin::fixtures
