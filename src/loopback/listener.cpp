// The listening socket and the loop that serves one connection at a time until a valid
// callback arrives or the deadline passes.
#include "loopback/loopback.hpp"

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "loopback/utf8.hpp"

namespace lumbrin::loopback {

namespace {

using namespace std::chrono_literals;

constexpr auto accept_pause = 100ms;
constexpr timeval io_timeout{10, 0};
constexpr std::size_t read_size = 1024;
// Bytes that may arrive without a blank line before the connection is dropped.
constexpr std::size_t max_head_bytes = 8192;
constexpr std::string_view blank_line = "\r\n\r\n";

constexpr std::string_view success_heading = "Signed in — you can close this window";
constexpr std::string_view success_hint = "Back to the launcher.";
constexpr std::string_view refused_heading = "That sign-in link is not for this launcher.";
constexpr std::string_view refused_hint = "Close this window and press Sign in again.";

#if defined(MSG_NOSIGNAL)
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0; // macOS: SO_NOSIGPIPE is set on the connection instead
#endif

std::error_code last_error() {
    return {errno, std::system_category()};
}

class Connection {
  public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

struct Request {
    RequestHead head;
    std::string body;
};

// One read of up to `read_size` bytes, retried when a signal interrupted it; <= 0 ends.
ssize_t read_some(int fd, char* buffer) {
    while (true) {
        const ssize_t n = ::recv(fd, buffer, read_size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// The request, or nothing when the connection broke, went silent, sent too much without a
// blank line, a head that is not UTF-8 text or not parseable, or a body shorter than declared.
std::optional<Request> read_request(int fd) {
    std::string received;
    received.reserve(read_size);
    char buffer[read_size];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        const ssize_t n = read_some(fd, buffer);
        if (n <= 0)
            return std::nullopt;
        received.append(buffer, static_cast<std::size_t>(n));
        if (received.size() >= blank_line.size())
            head_end = received.find(blank_line);
        if (head_end == std::string::npos && received.size() > max_head_bytes)
            return std::nullopt;
    }
    const std::string_view head = std::string_view(received).substr(0, head_end);
    if (!utf8::is_valid(head))
        return std::nullopt;
    auto parsed = parse_head(head);
    if (!parsed)
        return std::nullopt;

    const auto wanted = static_cast<std::size_t>(parsed->content_length);
    std::string body = received.substr(head_end + blank_line.size());
    if (body.size() > wanted)
        body.resize(wanted);
    while (body.size() < wanted) {
        const ssize_t n = read_some(fd, buffer);
        if (n <= 0)
            return std::nullopt;
        body.append(buffer, std::min(static_cast<std::size_t>(n), wanted - body.size()));
    }
    return Request{std::move(*parsed), std::move(body)};
}

std::string error_body(std::string_view message) {
    return nlohmann::json{{"error", message}}.dump();
}

struct Answer {
    std::string response;
    std::optional<CallbackDelivery> delivery;
};

Answer choose_answer(const Request& request, std::string_view nonce,
                     std::string_view allowed_origin) {
    if (request.head.path != "/callback")
        return {not_found_response(), std::nullopt};
    const std::string& method = request.head.method;
    if (method == "GET") {
        auto code = parse_handoff_redirect(request.head.query, nonce);
        if (code)
            return {html_response(200, "OK", success_heading, success_hint),
                    Handoff{std::move(*code)}};
        switch (code.error()) {
        case Rejection::BadRequest:
            return {html_response(400, "Bad Request", refused_heading, refused_hint), {}};
        case Rejection::Forbidden:
            return {html_response(403, "Forbidden", refused_heading, refused_hint), {}};
        }
    }
    if (method == "POST") {
        auto payload = parse_callback(request.body, nonce);
        if (payload)
            return {json_response(200, "OK", R"({"ok":true})", allowed_origin),
                    std::move(*payload)};
        switch (payload.error()) {
        case Rejection::BadRequest:
            return {json_response(400, "Bad Request", error_body("unexpected callback body"),
                                  allowed_origin),
                    {}};
        case Rejection::Forbidden:
            return {json_response(403, "Forbidden", error_body("nonce mismatch"), allowed_origin),
                    {}};
        }
    }
    if (method == "OPTIONS")
        return {preflight_response(allowed_origin), {}};
    return {not_found_response(), std::nullopt};
}

// Writes all of `response`; any failure other than an interruption ends the writing quietly.
void write_all(int fd, std::string_view response) {
    while (!response.empty()) {
        const ssize_t n = ::send(fd, response.data(), response.size(), send_flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        response.remove_prefix(static_cast<std::size_t>(n));
    }
}

void prepare_connection(int fd) {
    // Failures here are ignored: the connection is then served with whatever mode it has.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_timeout, sizeof io_timeout);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_timeout, sizeof io_timeout);
#if defined(SO_NOSIGPIPE)
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    CallbackListener listener(fd, 0);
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
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(LoopbackError::bind_failed(last_error()));
    listener.m_port = ntohs(address.sin_port);
    return listener;
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_port(other.m_port) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_port = other.m_port;
    }
    return *this;
}

CallbackListener::~CallbackListener() {
    close();
}

void CallbackListener::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::expected<CallbackDelivery, LoopbackError>
CallbackListener::wait(std::string_view nonce, std::string_view allowed_origin,
                       std::chrono::milliseconds timeout) && {
    // The listener is consumed: its socket closes on every way out of here.
    CallbackListener self(std::move(*this));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::accept(self.m_fd, nullptr, nullptr);
        if (fd < 0) {
            std::this_thread::sleep_for(accept_pause);
            continue;
        }
        Connection connection(fd);
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        prepare_connection(fd);
        auto request = read_request(fd);
        if (!request)
            continue;
        Answer answer = choose_answer(*request, nonce, allowed_origin);
        write_all(fd, answer.response);
        (void)::shutdown(fd, SHUT_WR);
        if (answer.delivery)
            return std::move(*answer.delivery);
    }
    return std::unexpected(LoopbackError::timed_out());
}

} // namespace lumbrin::loopback
