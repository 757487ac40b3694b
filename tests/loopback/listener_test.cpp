// The listener over real sockets on 127.0.0.1: raw requests in, exact bytes out.
#include "loopback/loopback.hpp"

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumbrin::loopback {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests make a mismatch from another string of these same 32 characters' length, so length
// alone cannot explain a refusal.
const std::string nonce = "0123456789abcdef0123456789abcdef";
const std::string origin = "https://gate.example";
// 23 characters drawn from letters, digits, hyphen and underscore, inside the accepted range of 16
// to 128.
const std::string code = "handoff-CODE_0123456789";

// The 400 and 403 pages for a refused redirect share this text; only the status line tells them
// apart.
const std::string refused_heading = "That sign-in link is not for this launcher.";
const std::string refused_hint = "Close this window and press Sign in again.";

// A blocking TCP client that owns its descriptor. The destructor closes it, so the lifetime of the
// object decides how long the listener sees the connection open.
class Client {
  public:
    explicit Client(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On loopback the kernel completes the handshake for a listening socket before the program
        // accepts, so success here shows that the port is open, not that the listener has taken
        // the connection.
        m_connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const timeval limit{20, 0}; // never hang a test run on a listener that went quiet
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return where a SIGPIPE would end the test process. The assertion leaves
    // only this method.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << "send failed: " << errno;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Closes the sending half only: the listener reads end of input while an answer could still
    // come back.
    void finish_sending() { ::shutdown(m_fd, SHUT_WR); }
    // Everything until the listener closes its side.
    std::string receive_all() {
        std::string all;
        char buffer[4096];
        ssize_t n;
        // Stops at an orderly close, but also at an error such as a reset or the 20 second receive
        // limit, and returns what came before it. An empty result therefore means no answer bytes,
        // and tests that care when the drop came measure the time as well.
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }

  private:
    int m_fd;
    bool m_connected = false;
};

using WaitResult = std::expected<CallbackDelivery, LoopbackError>;

// A bound listener waiting on its own thread.
struct Running {
    // Stays 0 when binding failed.
    std::uint16_t port = 0;
    // get() may be called once, since it takes the result out. The future comes from std::async,
    // so destroying it blocks until the wait has ended; a test that stops early may hold on until
    // the listener's own timeout.
    std::future<WaitResult> result;
};

// The port is bound before this returns, so a caller can connect at once; early connections queue
// until the waiting thread accepts them.
Running start(std::string allowed_origin = origin, std::chrono::milliseconds timeout = 30s) {
    auto listener = CallbackListener::bind();
    if (!listener) {
        // Fatal assertions need a function returning void, so the failure is recorded here and an
        // empty Running is returned.
        ADD_FAILURE() << listener.error().text();
        return {};
    }
    Running running;
    running.port = listener->port();
    // The async policy forces a thread of its own. A deferred task would not serve requests until
    // get() was called, and the wait_for checks would not report a timeout. The lambda is mutable
    // because wait is called on an rvalue of the captured listener.
    running.result = std::async(std::launch::async,
                                [l = std::move(*listener), allowed_origin, timeout]() mutable {
                                    return std::move(l).wait(nonce, allowed_origin, timeout);
                                });
    return running;
}

// Opens one connection for one request and reads until the listener closes it, so the result is
// the full response, or an empty string if the connection was dropped unanswered.
std::string round_trip(std::uint16_t port, std::string_view request) {
    Client client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.receive_all();
}

std::string get_request(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Content-Length is the byte count of body, so a test that wants a wrong length has to cut or
// extend the request afterwards.
std::string post_request(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// nonce_value goes into the JSON unescaped, so it must not hold quotes or backslashes.
std::string payload(std::string_view nonce_value) {
    return R"({"session":"sess-1","nonce":")" + std::string(nonce_value) +
           R"(","player":{"discord_id":"42","name":"Ana","tag":"0001","has_invite":true}})";
}

// Builds the expected answer with the file's default origin, so it fits only listeners started
// with that origin.
std::string error_json(int status, const char* reason, const char* message) {
    return json_response(status, reason, std::string(R"({"error":")") + message + "\"}", origin);
}

const std::string success_page =
    html_response(200, "OK", "Signed in \u2014 you can close this window", "Back to the launcher.");

// Depends on code and nonce above: constants at namespace scope in one source file are initialised
// in the order they are defined.
const std::string good_callback = get_request("/callback?handoff=" + code + "&nonce=" + nonce);

// Ends a wait the way the browser does, and checks that it ended delivered.
void finish_with_the_callback(Running& running) {
    EXPECT_EQ(round_trip(running.port, good_callback), success_page);
    // Takes the result out of the future, so a caller cannot call get() on it afterwards.
    EXPECT_TRUE(running.result.get().has_value());
}

// Meaningful only once the wait has ended; while the listener is alive, this probe is one more
// connection it has to handle.
bool port_refuses(std::uint16_t port) {
    return !Client(port).connected();
}

TEST(Listener, BindsAnEphemeralLoopbackPort) {
    auto first = CallbackListener::bind();
    auto second = CallbackListener::bind();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->port(), 0);
    // Both listeners are alive here, so the system cannot hand out the same port twice.
    EXPECT_NE(first->port(), second->port());
}

TEST(Listener, DeliversAHandoffAndClosesThePort) {
    auto running = start();
    EXPECT_EQ(round_trip(running.port, good_callback), success_page);
    // get() returns only after the wait has finished, so the port check below does not race with a
    // listener still at work.
    auto result = running.result.get();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(std::get<Handoff>(*result).code, code);
    EXPECT_TRUE(port_refuses(running.port));
}

TEST(Listener, DeliversAPostedPayload) {
    auto running = start();
    EXPECT_EQ(round_trip(running.port, post_request("/callback", payload(nonce))),
              json_response(200, "OK", R"({"ok":true})", origin));
    auto result = running.result.get();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(std::get<CallbackPayload>(*result),
              (CallbackPayload{"sess-1", nonce, {"42", "Ana", "0001", true}}));
}

// Sends each request on its own connection to one listener and checks that none of them ends the
// wait. The good callback at the end then proves that the earlier refusals left the listener
// usable.
TEST(Listener, AnswersRefusedAndUnrelatedRequestsAndKeepsWaiting) {
    auto running = start();
    const std::string good_query = "handoff=" + code + "&nonce=" + nonce;
    struct Step {
        std::string request;
        std::string answer;
    };
    // Paths match exactly: a capital letter, a trailing slash or the bare root gives not-found
    // even with a good query, and so does PUT on the right path. Redirect refusals answer with
    // HTML pages, POST refusals with JSON. The codes of 15 and 129 characters stand just outside
    // the accepted lengths. The preflight answer names the configured origin, not the one the
    // request sent.
    const std::vector<Step> steps = {
        {get_request("/Callback?" + good_query), not_found_response()},
        {get_request("/callback/?" + good_query), not_found_response()},
        {get_request("/?" + good_query), not_found_response()},
        {"PUT /callback?" + good_query + " HTTP/1.1\r\n\r\n", not_found_response()},
        {get_request("/callback?handoff=" + std::string(15, 'a') + "&nonce=" + nonce),
         html_response(400, "Bad Request", refused_heading, refused_hint)},
        {get_request("/callback?handoff=" + std::string(129, 'a') + "&nonce=" + nonce),
         html_response(400, "Bad Request", refused_heading, refused_hint)},
        {get_request("/callback?handoff=has.dot.in.the.code&nonce=" + nonce),
         html_response(400, "Bad Request", refused_heading, refused_hint)},
        {get_request("/callback?handoff=" + code + "&nonce=" + std::string(32, 'f')),
         html_response(403, "Forbidden", refused_heading, refused_hint)},
        {"OPTIONS /callback HTTP/1.1\r\nOrigin: https://evil.example\r\n"
         "Access-Control-Request-Method: POST\r\n\r\n",
         preflight_response(origin)},
        {post_request("/callback", payload(nonce) + " trailing"),
         error_json(400, "Bad Request", "unexpected callback body")},
        {post_request("/callback", ""), error_json(400, "Bad Request", "unexpected callback body")},
        {post_request("/callback", R"({"session":"s","nonce":")" + nonce + R"("})"),
         error_json(400, "Bad Request", "unexpected callback body")},
        {post_request("/callback", payload(std::string(32, '0'))),
         error_json(403, "Forbidden", "nonce mismatch")},
        // A GET ignores its body, a POST its query.
        {post_request("/callback?" + good_query, "{}"),
         error_json(400, "Bad Request", "unexpected callback body")},
        // Malformed heads are dropped without any answer.
        {"GET /callback?" + good_query + "\r\n\r\n", ""},
        {"GET /callback?" + good_query + " HTTP/1.1\r\nNo colon here\r\n\r\n", ""},
        {"POST /callback HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", ""},
        {"POST /callback HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}", ""},
        {"GET /callback?\xff" + good_query + " HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.request.substr(0, 80));
        EXPECT_EQ(round_trip(running.port, step.request), step.answer);
        // A zero wait only looks at the state: timeout means that the waiting thread has not
        // returned.
        EXPECT_EQ(running.result.wait_for(0s), std::future_status::timeout);
    }
    // A lower-case method, a fragment after the query, and a bare nonce key before the pair.
    EXPECT_EQ(round_trip(running.port, "get /callback?handoff=abc%2Ddefghijklmnop&nonce&nonce=" +
                                           nonce + "#frag HTTP/1.1\r\n\r\n"),
              success_page);
    auto result = running.result.get();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    // The escape %2D was decoded to a hyphen before the code was checked and delivered; undecoded,
    // the percent sign would have been refused.
    EXPECT_EQ(std::get<Handoff>(*result).code, "abc-defghijklmnop");
}

TEST(Listener, AnnouncesNullForAnOriginThatIsNotAPlainToken) {
    // A list with a comma and space, an empty value, an inner space, and 257 characters, one more
    // than the longest origin kept.
    for (const std::string& bad : {std::string("https://a, https://b"), std::string(),
                                   std::string("https://a b"), std::string(257, 'o')}) {
        auto running = start(bad);
        const std::string preflight =
            round_trip(running.port, "OPTIONS /callback HTTP/1.1\r\n\r\n");
        EXPECT_NE(preflight.find("\r\nAccess-Control-Allow-Origin: null\r\n"), std::string::npos);
        // The origin affects only the announced header: the payload is still accepted and
        // delivered, with null in the answer too.
        EXPECT_EQ(round_trip(running.port, post_request("/callback", payload(nonce))),
                  json_response(200, "OK", R"({"ok":true})", "null"));
        EXPECT_TRUE(running.result.get().has_value());
    }
}

TEST(Listener, ReadsAHeadAndBodyArrivingInSmallPieces) {
    auto running = start();
    Client client(running.port);
    ASSERT_TRUE(client.connected());
    const std::string request = post_request("/callback", payload(nonce));
    // Steps of three bytes can split the blank line that ends the head as well as the body, so the
    // listener has to join reads. substr clamps the last piece to what is left.
    for (std::size_t i = 0; i < request.size(); i += 3) {
        client.send(std::string_view(request).substr(i, 3));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client.receive_all(), json_response(200, "OK", R"({"ok":true})", origin));
    EXPECT_TRUE(running.result.get().has_value());
}

TEST(Listener, BodyOfTheLargestDeclaredLengthIsReadAndExtraBytesDropped) {
    auto running = start();
    std::string body = payload(nonce);
    // Pads the JSON with spaces up to 16384 bytes, the largest accepted Content-Length. White
    // space after the value is legal, so the body still parses.
    body.resize(16384, ' ');
    // Bytes past the declared length arrive with the request and are discarded.
    EXPECT_EQ(round_trip(running.port, post_request("/callback", body) + "garbage"),
              json_response(200, "OK", R"({"ok":true})", origin));
    EXPECT_TRUE(running.result.get().has_value());
}

TEST(Listener, DropsAConnectionWhoseBodyEndsEarly) {
    auto running = start();
    {
        Client client(running.port);
        const std::string request = post_request("/callback", payload(nonce));
        // The head still declares the full length, so the listener goes on expecting the five
        // missing bytes until it sees the end of input.
        client.send(std::string_view(request).substr(0, request.size() - 5));
        client.finish_sending(); // five bytes short of the declared length
        EXPECT_EQ(client.receive_all(), "");
    }
    // The dropped connection must not have ended the wait, so a complete request is still
    // delivered.
    EXPECT_EQ(round_trip(running.port, post_request("/callback", payload(nonce))),
              json_response(200, "OK", R"({"ok":true})", origin));
    EXPECT_TRUE(running.result.get().has_value());
}

TEST(Listener, KeepsReadingAt8192BytesWithoutABlankLineAndDropsAfterThat) {
    auto running = start();
    std::string head = "GET /callback?handoff=" + code + "&nonce=" + nonce + " HTTP/1.1\r\n";
    // Pads with header lines until the head is exactly 8192 bytes, the last two being a line end.
    // It starts at 95 bytes; 77 lines of 105 bytes bring it to 8180, leaving a room of 10, so the
    // last line has seven p's and adds 12. A change to the code, the nonce or the request line
    // shifts these numbers, which the assertion after the loop guards.
    while (head.size() < 8192 - 2) {
        const std::size_t room = 8192 - 2 - head.size();
        head += "X: " + std::string(std::min<std::size_t>(room > 3 ? room - 3 : 0, 100), 'p');
        head += "\r\n";
    }
    ASSERT_EQ(head.size(), 8192u);
    {
        Client at_limit(running.port);
        at_limit.send(head);
        std::this_thread::sleep_for(300ms); // let the listener read all 8192 bytes first
        // This second line end makes the blank line, so a head that is complete only at 8194 bytes
        // is still served.
        at_limit.send("\r\n");
        EXPECT_EQ(at_limit.receive_all(), success_page);
    }
    ASSERT_TRUE(running.result.get().has_value());

    auto second = start();
    {
        Client over_limit(second.port);
        const auto sent_at = Clock::now();
        // One byte more, 8193 without a blank line, and the connection is closed unanswered.
        over_limit.send(head + "X");
        EXPECT_EQ(over_limit.receive_all(), "");
        EXPECT_LT(Clock::now() - sent_at, 5s) << "dropped by the read time-out, not the limit";
    }
    EXPECT_EQ(round_trip(second.port, good_callback), success_page);
    EXPECT_TRUE(second.result.get().has_value());
}

// Whether `fd` is readable (data or its end) within `limit`.
bool readable_within(int fd, std::chrono::milliseconds limit) {
    // poll also reports a hang-up or an error as ready, so a closed connection counts as readable.
    // Nothing is consumed, and a limit of 0 ms asks about this moment only.
    pollfd readable{fd, POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(limit.count())) == 1;
}

// Serves as a probe: it gets an answer without ending the wait.
const auto preflight = std::string("OPTIONS /callback HTTP/1.1\r\n\r\n");

TEST(Listener, SilentClientIsDroppedAtItsBudgetWhileOthersAreServed) {
    auto running = start();
    Client silent(running.port);
    ASSERT_TRUE(silent.connected());
    const auto connected_at = Clock::now();
    // Served beside the silent connection, not queued behind it.
    EXPECT_EQ(round_trip(running.port, preflight), preflight_response(origin));
    EXPECT_LT(Clock::now() - connected_at, connection_budget / 2);

    // Blocks until the listener closes the connection, so the time taken next is how long the
    // silent client was held.
    EXPECT_EQ(silent.receive_all(), "");
    const auto dropped_after = Clock::now() - connected_at;
    // The clock here starts after connect returned, when the listener may already have been
    // counting, hence the slack below the budget.
    EXPECT_GE(dropped_after, connection_budget - 100ms);
    EXPECT_LT(dropped_after, connection_budget + 2s);
    EXPECT_EQ(running.result.wait_for(0s), std::future_status::timeout);
    finish_with_the_callback(running);
}

TEST(Listener, TricklingClientIsCutOffAtItsBudget) {
    auto running = start();
    Client trickler(running.port);
    ASSERT_TRUE(trickler.connected());
    const auto connected_at = Clock::now();
    // A valid request, one byte a second: each read comes well within any per-read limit.
    const std::string& request = good_callback;
    std::size_t sent = 0;
    // The poll is both the one-second pause between bytes and the way out of the loop, since the
    // socket becomes readable when the listener closes it. The request is 114 bytes long, so at
    // this pace it would need almost two minutes.
    while (sent < request.size() && !readable_within(trickler.fd(), 1s)) {
        ASSERT_EQ(::send(trickler.fd(), request.data() + sent, 1, MSG_NOSIGNAL), 1);
        ++sent;
        // Meanwhile others are served as usual.
        if (sent == 2) {
            EXPECT_EQ(round_trip(running.port, preflight), preflight_response(origin));
        }
    }
    EXPECT_EQ(trickler.receive_all(), "");
    const auto cut_after = Clock::now() - connected_at;
    // Bytes were still unsent, so it was the listener that ended the exchange.
    EXPECT_LT(sent, request.size());
    EXPECT_GE(cut_after, connection_budget - 100ms);
    EXPECT_LT(cut_after, connection_budget + 2s);
    finish_with_the_callback(running);
}

TEST(Listener, ManyIdleConnectionsDoNotDelayTheCallback) {
    auto running = start();
    // Held by pointer, so growing the vector moves pointers and each socket stays open until its
    // one owner goes.
    std::vector<std::unique_ptr<Client>> idle;
    // Four times the table size, so the listener has to make room over and over before it reaches
    // the callback.
    for (std::size_t i = 0; i < 4 * max_held_connections; ++i) {
        idle.push_back(std::make_unique<Client>(running.port));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Queued behind all of them; answered long before any of them has spent its budget.
    const auto sent_at = Clock::now();
    EXPECT_EQ(round_trip(running.port, good_callback), success_page);
    EXPECT_LT(Clock::now() - sent_at, connection_budget / 2);
    EXPECT_TRUE(running.result.get().has_value());
}

TEST(Listener, HoldsAtMostATableOfConnectionsAndDropsTheOldestForANewcomer) {
    auto running = start();
    constexpr std::size_t extra = 5;
    std::vector<std::unique_ptr<Client>> clients;
    // Connections are made one after another, so the index gives their age and the first five are
    // the ones to be dropped.
    for (std::size_t i = 0; i < max_held_connections + extra; ++i) {
        clients.push_back(std::make_unique<Client>(running.port));
        ASSERT_TRUE(clients.back()->connected());
    }
    const auto connected_at = Clock::now();
    for (std::size_t i = 0; i < extra; ++i) {
        SCOPED_TRACE(i);
        // A third of the budget is too short for these connections to have expired, so a close
        // within it means that they were dropped to make room.
        EXPECT_TRUE(readable_within(clients[i]->fd(), connection_budget / 3));
        EXPECT_EQ(clients[i]->receive_all(), "");
    }
    // On a very slow machine the remaining connections could reach their own budget, and the check
    // below would then blame the wrong cause.
    ASSERT_LT(Clock::now() - connected_at, connection_budget / 2) << "too slow to tell";
    for (std::size_t i = extra; i < clients.size(); ++i)
        EXPECT_FALSE(readable_within(clients[i]->fd(), 0ms)) << i << " was dropped too";
    EXPECT_EQ(running.result.wait_for(0s), std::future_status::timeout);
    finish_with_the_callback(running);
}

// A local program floods the port while the browser's request is on its way: the browser's
// connection, which has begun its request, is never the one dropped for a newcomer.
TEST(Listener, AFloodNeverDropsAConnectionThatHasBegunItsRequest) {
    // A request counts as begun in two states: its first bytes may still be waiting in the socket,
    // or the listener may have read them already. The 100 ms pause gives it time to read them, so
    // each pass covers one state.
    for (bool read_first : {false, true}) {
        SCOPED_TRACE(read_first ? "bytes read" : "bytes waiting in the socket");
        auto listener_result = start();
        Client browser(listener_result.port);
        ASSERT_TRUE(browser.connected());
        browser.send(good_callback.substr(0, 10));
        if (read_first)
            std::this_thread::sleep_for(100ms);
        std::vector<std::unique_ptr<Client>> flood;
        for (std::size_t i = 0; i < 4 * max_held_connections; ++i) {
            flood.push_back(std::make_unique<Client>(listener_result.port));
            ASSERT_TRUE(flood.back()->connected());
        }
        // More keep coming while the rest of the request arrives.
        std::atomic<bool> answered{false};
        // The thread uses locals by reference and must be joined before they go. Nothing between
        // here and the join returns from the test, which matters because destroying a joinable
        // thread ends the process.
        std::thread flooder([&] {
            while (!answered) {
                Client more(listener_result.port);
                std::this_thread::sleep_for(2ms);
            }
        });
        browser.send(good_callback.substr(10));
        auto answer = browser.receive_all();
        answered = true;
        flooder.join();
        EXPECT_EQ(answer, success_page);
        ASSERT_EQ(listener_result.result.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(listener_result.result.get().has_value());
    }
}

// Holds one silent connection and one with a begun request, because neither may extend the wait
// beyond its deadline.
TEST(Listener, ReturnsAtTheDeadlineWhileConnectionsAreHeld) {
    auto running = start(origin, 500ms);
    const auto start_time = Clock::now();
    Client silent(running.port);
    Client trickler(running.port);
    ASSERT_TRUE(silent.connected() && trickler.connected());
    trickler.send("GET /callback");
    auto result = running.result.get();
    const auto elapsed = Clock::now() - start_time;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), LoopbackError::Kind::TimedOut);
    EXPECT_LT(elapsed, 500ms + 500ms) << "waited for a connection past the deadline";
    // Both are closed with the listener.
    EXPECT_EQ(silent.receive_all(), "");
    EXPECT_EQ(trickler.receive_all(), "");
    EXPECT_TRUE(port_refuses(running.port));
}

// Every descriptor of this process whose local end is the listener's port: the listening socket
// and each accepted connection.
std::vector<int> descriptors_on_port(std::uint16_t port) {
    std::vector<int> found;
    // getsockname fails for numbers that are not open sockets, and those are skipped. The test's
    // own clients have the port as their remote end, not their local one, so they are not counted.
    // Descriptors from 4096 up are not looked at.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

TEST(Listener, SocketsAreClosedOnExec) {
    auto running = start();
    Client held(running.port);
    ASSERT_TRUE(held.connected());
    std::vector<int> found;
    // The connection is accepted on another thread, so the search is repeated for up to two
    // seconds until both sockets show up.
    for (auto until = Clock::now() + 2s; found.size() < 2 && Clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        found = descriptors_on_port(running.port);
    }
    ASSERT_EQ(found.size(), 2u) << "the listener and the connection it accepted";
    for (int fd : found)
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    finish_with_the_callback(running);
}

TEST(Listener, TimesOutSoonAfterTheDeadlineAndClosesThePort) {
    auto running = start(origin, 300ms);
    const auto start_time = Clock::now();
    auto result = running.result.get();
    const auto elapsed = Clock::now() - start_time;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), LoopbackError::Kind::TimedOut);
    // The clock starts after the listener does, so the measured time can fall a little short of
    // 300 ms.
    EXPECT_GE(elapsed, 250ms);
    // At the first check after the deadline: one 100 ms pause, plus room for a busy machine.
    EXPECT_LT(elapsed, 300ms + 100ms + 400ms);
    EXPECT_TRUE(port_refuses(running.port));
}

} // namespace
} // namespace lumbrin::loopback
