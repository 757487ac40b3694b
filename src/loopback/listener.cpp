// The listening socket and the loop that serves the connections that come to it together, each
// within its own budget, until a valid callback arrives or the deadline passes.
#include "loopback/loopback.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback/answer.hpp"
#include "loopback/request_reader.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::loopback {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto accept_pause = 100ms;
constexpr std::size_t read_size = 1024;

#if defined(MSG_NOSIGNAL)
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0; // macOS: SO_NOSIGPIPE is set on the connection instead
#endif

std::error_code last_error() {
    return {errno, std::system_category()};
}

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Set right after the descriptor is made (macOS has neither SOCK_CLOEXEC nor accept4), so that
// a program the launcher starts meanwhile, the browser or the game, does not inherit the socket.
bool set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A poll(2) time-out that wakes no earlier than `until`.
int poll_timeout(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// One accepted connection, non-blocking: its request is read, then its answer written, as the
// socket allows, and all of it before `expires`.
class Connection {
  public:
    enum class State { Open, Closed };

    Connection(sys::UniqueFd fd, Clock::time_point expires)
        : m_fd(std::move(fd)), m_expires(expires) {}

    int fd() const { return m_fd.get(); }
    Clock::time_point expires() const { return m_expires; }

    // Whether any byte of a request has come: read already, or waiting in the socket.
    bool has_spoken() const {
        if (m_spoke)
            return true;
        char byte;
        ssize_t n;
        do
            n = ::recv(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        return n > 0;
    }
    short events() const { return m_answering ? POLLOUT : POLLIN; }

    // Reads or writes what the socket takes now. Closed once the answer is written or the
    // connection was dropped without one; a valid callback is then in `delivery`.
    State serve(std::string_view nonce, std::string_view allowed_origin) {
        if (!m_answering) {
            switch (read_available()) {
            case RequestReader::Progress::NeedMore:
                return State::Open;
            case RequestReader::Progress::Invalid:
                return State::Closed;
            case RequestReader::Progress::Complete:
                break;
            }
            Answer answer = choose_answer(m_reader.take(), nonce, allowed_origin);
            m_answer = std::move(answer.response);
            m_answering = true;
            if (answer.delivery) {
                // The wait ends with this connection: nothing else needs serving meanwhile.
                finish_writing();
                m_delivery = std::move(answer.delivery);
                return State::Closed;
            }
        }
        return write_available();
    }

    std::optional<CallbackDelivery>& delivery() { return m_delivery; }

  private:
    // Invalid also when the connection broke or ended before its request was complete.
    RequestReader::Progress read_available() {
        char buffer[read_size];
        while (true) {
            const ssize_t n = ::recv(fd(), buffer, read_size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && would_block())
                return RequestReader::Progress::NeedMore;
            if (n <= 0)
                return RequestReader::Progress::Invalid;
            m_spoke = true;
            const auto progress = m_reader.feed({buffer, static_cast<std::size_t>(n)});
            if (progress != RequestReader::Progress::NeedMore)
                return progress;
        }
    }

    // Any failure other than an interruption or a full socket ends the writing quietly; the
    // writing side is then shut down and the rest of the request, if any, left unread.
    State write_available() {
        while (m_written < m_answer.size()) {
            const ssize_t n =
                ::send(fd(), m_answer.data() + m_written, m_answer.size() - m_written, send_flags);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && would_block())
                return State::Open;
            if (n <= 0)
                break;
            m_written += static_cast<std::size_t>(n);
        }
        (void)::shutdown(fd(), SHUT_WR);
        return State::Closed;
    }

    void finish_writing() {
        while (write_available() == State::Open) {
            pollfd writable{fd(), POLLOUT, 0};
            const int ready = ::poll(&writable, 1, poll_timeout(m_expires));
            if (ready == 0 || (ready < 0 && errno != EINTR))
                return;
        }
    }

    sys::UniqueFd m_fd;
    Clock::time_point m_expires;
    RequestReader m_reader;
    bool m_spoke = false;
    bool m_answering = false;
    std::string m_answer;
    std::size_t m_written = 0;
    std::optional<CallbackDelivery> m_delivery;
};

#if defined(SO_NOSIGPIPE)
void set_no_sigpipe(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}
#else
void set_no_sigpipe(int) {}   // MSG_NOSIGNAL on each send instead
#endif

// Makes room in a full table: the oldest connection that has sent nothing goes, so that programs
// that connect and say nothing cannot keep the browser waiting behind them, nor push out a
// browser that has begun its request. False when every held connection has spoken.
bool drop_oldest_silent(std::list<Connection>& connections) {
    auto silent = std::find_if(connections.begin(), connections.end(),
                               [](const Connection& c) { return !c.has_spoken(); });
    if (silent == connections.end())
        return false;
    connections.erase(silent);
    return true;
}

// Takes the connections waiting on the listener, at most a table's worth in one round. When the
// table is full the oldest silent connection is dropped for the newcomer, or the newcomer itself
// when every held connection has spoken. No connection outlives the wait's deadline. Returns
// when accepting may resume: at once, or after a pause when accept failed.
Clock::time_point accept_waiting(int listener, std::list<Connection>& connections,
                                 Clock::time_point deadline) {
    for (std::size_t round = 0; round < max_held_connections; ++round) {
        sys::UniqueFd fd(::accept(listener, nullptr, nullptr));
        if (!fd && (would_block() || errno == EINTR))
            return Clock::time_point::min();
        if (!fd)
            return Clock::now() + accept_pause;
        if (!set_close_on_exec(fd.get()) || !set_non_blocking(fd.get()))
            continue;
        set_no_sigpipe(fd.get());
        if (connections.size() >= max_held_connections && !drop_oldest_silent(connections))
            continue;
        connections.emplace_back(std::move(fd),
                                 std::min(Clock::now() + connection_budget, deadline));
    }
    return Clock::time_point::min();
}

} // namespace

std::string LoopbackError::text() const {
    switch (m_kind) {
    case Kind::Bind:
        return "could not open a local port for the sign-in callback: " + m_system_error.message();
    case Kind::TimedOut:
        return "sign-in timed out — the browser never came back. Try again.";
    }
    return {};
}

std::expected<CallbackListener, LoopbackError> CallbackListener::bind() {
    CallbackListener listener(sys::UniqueFd(::socket(AF_INET, SOCK_STREAM, 0)), 0);
    const int fd = listener.m_fd.get();
    if (fd < 0)
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    if (!set_close_on_exec(fd))
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    if (!set_non_blocking(fd))
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    listener.m_port = ntohs(address.sin_port);
    return listener;
}

std::expected<CallbackDelivery, LoopbackError>
CallbackListener::wait(std::string_view nonce, std::string_view allowed_origin,
                       std::chrono::milliseconds timeout) && {
    // The listener is consumed: its socket, and every connection still held, close on every
    // way out of here.
    CallbackListener self(std::move(*this));
    const auto deadline = Clock::now() + timeout;
    std::list<Connection> connections;
    auto accept_resumes = Clock::time_point::min();
    std::vector<pollfd> polled;
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline)
            return std::unexpected(LoopbackError::timed_out());
        std::erase_if(connections, [now](const Connection& c) { return c.expires() <= now; });

        // The listener comes first; a descriptor of -1 is skipped by poll while accepting pauses.
        auto wake = deadline;
        polled.assign(1, {now >= accept_resumes ? self.m_fd.get() : -1, POLLIN, 0});
        if (now < accept_resumes)
            wake = std::min(wake, accept_resumes);
        for (const Connection& connection : connections) {
            polled.push_back({connection.fd(), connection.events(), 0});
            wake = std::min(wake, connection.expires());
        }
        const int ready_count = ::poll(polled.data(), polled.size(), poll_timeout(wake));
        if (ready_count < 0 && errno != EINTR)
            std::this_thread::sleep_for(accept_pause); // out of memory: no busy loop meanwhile
        if (ready_count <= 0)
            continue;

        auto connection = connections.begin();
        for (auto ready = polled.begin() + 1; ready != polled.end(); ++ready) {
            if (ready->revents == 0 ||
                connection->serve(nonce, allowed_origin) == Connection::State::Open) {
                ++connection;
                continue;
            }
            if (auto& delivery = connection->delivery())
                return std::move(*delivery);
            connection = connections.erase(connection);
        }
        if (polled.front().revents != 0)
            accept_resumes = accept_waiting(self.m_fd.get(), connections, deadline);
    }
}

} // namespace lumbrin::loopback
