// A bare HTTP server on 127.0.0.1 for replies no well-behaved server sends: an endless body, a
// body that trickles, a length it never keeps. Each connection's request head is read, then a
// script writes whatever it likes to the connection on the server's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "sys/unique_fd.hpp"

namespace lumbrin::fixtures {

class RawConnection {
  public:
    RawConnection(int fd, const std::atomic<bool>& stopping, std::atomic<std::uint64_t>& sent)
        : m_fd(fd), m_stopping(stopping), m_sent(sent) {}

    // Writes all of `bytes`; false once the client has gone or the server is stopping.
    bool write(std::string_view bytes);
    bool stopping() const { return m_stopping; }

  private:
    int m_fd;
    const std::atomic<bool>& m_stopping;
    std::atomic<std::uint64_t>& m_sent;
};

class RawServer {
  public:
    using Script = std::function<void(RawConnection&)>;

    // Listens on a port the system chooses; serves connections one after another.
    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Bytes the scripts have written so far, over all connections.
    std::uint64_t bytes_sent() const { return m_sent; }

  private:
    void serve();

    Script m_script;
    sys::UniqueFd m_listener;
    int m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::atomic<std::uint64_t> m_sent = 0;
    std::thread m_thread;
};

} // namespace lumbrin::fixtures
