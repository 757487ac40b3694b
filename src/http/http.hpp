// The one HTTP client of the process (libcurl underneath), shared by every command: gate
// requests and archive downloads alike. Safe to use from many threads at once; created by
// `initialise` at the program's start (or else on first use). Connect time-out 10 s; a transfer
// that receives no byte for 30 s fails; requests may carry a total deadline. TLS is verified
// against the system's trust store and proxies come from the environment. No User-Agent and no
// default headers are sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrin::http {

// The client's own description of what went wrong, e.g.
// "Failed to connect to 127.0.0.1 port 9: Connection refused".
class [[nodiscard]] Error {
  public:
    // What kind of network trouble it was, for callers that decide whether to try again.
    enum class Cause {
        Other,   // set-up, address, name lookup, TLS, protocol: trying again will not help
        Refused, // no connection could be made
        Reset,   // the connection broke while sending or receiving
        Closed,  // the server closed the connection before the whole body came
        Stalled, // no data for the client's no-data limit
    };

    explicit Error(std::string text, Cause cause = Cause::Other)
        : m_text(std::move(text)), m_cause(cause) {}
    const std::string& text() const { return m_text; }
    Cause cause() const { return m_cause; }

  private:
    std::string m_text;
    Cause m_cause;
};

template<typename T> using Result = std::expected<T, Error>;

struct Header {
    std::string name;
    std::string value;
};

enum class Method { Get, Post };

// Gate requests never follow redirects (a 301 is an answer); archive downloads follow them,
// but never from https to http.
enum class Redirects { Refuse, Follow };

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    // Sent as the body of a POST; a POST without one sends an empty body.
    std::optional<std::string> body;
    // Total time for connecting, sending and reading the whole reply; none for downloads.
    std::optional<std::chrono::milliseconds> deadline;
    Redirects redirects = Redirects::Refuse;
};

struct Response {
    std::uint16_t status = 0;
    std::string body;
};

// Sets up the client's process-wide state at once: curl's global initialisation and the handle
// every request shares. libcurl asks for its global initialisation before any other thread
// runs, so the program's entry calls this first; without the call the first request does it.
// Later calls do nothing. Ends the process when curl cannot be set up, as a first request would.
void initialise();

// The largest body `send` reads. The gate's records are a few kilobytes (a manifest with its
// changelog the largest), so 4 MiB leaves a thousandfold margin while a hostile reply can cost
// at most a bounded, short-lived amount of memory once read.
inline constexpr std::size_t reply_limit = 4 * 1024 * 1024;

// Sends the request and reads the whole body, whatever the status. A body larger than
// `reply_limit` ends the request with "reply body larger than 4194304 bytes".
Result<Response> send(const Request& request);

// What a streamed transfer hands its receiver. Returning false from either stops the
// transfer; `stream` then fails with "aborted by receiver", and the receiver keeps its own
// reason.
struct Receiver {
    // Once, before any data (also when the body is empty): the final status after any
    // redirects followed, and the announced Content-Length, if any.
    std::function<bool(std::uint16_t status, std::optional<std::uint64_t> content_length)>
        on_response;
    // For every frame of body data, in order; the next frame is read only after it returns.
    std::function<bool(std::span<const char> frame)> on_data;
    // Optional: every header of the final reply, just before on_response.
    std::function<void(std::string_view name, std::string_view value)> on_header;
    // Optional: asked several times a second, also while no data arrives; false stops the
    // transfer as the other two do.
    std::function<bool()> keep_going;
};

// Streams the body to the receiver. Fails with the client's description when the transfer
// cannot be started, is cut off, or stalls; a receiver that stopped the transfer makes it fail
// with "aborted by receiver" (the receiver knows its own reason).
Result<std::uint16_t> stream(const Request& request, const Receiver& receiver);

// Requests made one after another to one server over one connection, kept open between them
// where the server allows it (HTTP/1.1 keep-alive, or one HTTP/2 connection): for a client
// that makes many small requests in a row, such as the byte ranges of one archive. Each
// request is made as `stream` makes it; not for use from two threads at once.
class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result<std::uint16_t> stream(const Request& request, const Receiver& receiver);

    struct Handle;

  private:
    std::unique_ptr<Handle> m_handle;
};

// The client's description of an HTTP error status, as it reports one for a download
// ("The requested URL returned error: 404").
std::string status_description(std::uint16_t status);

} // namespace lumbrin::http
