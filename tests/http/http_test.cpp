// The shared client against a real server: the local gate on 127.0.0.1, port chosen by the
// system, over plain HTTP and over TLS with a certificate no trust store knows.
#include "http/http.hpp"

#include <atomic>
#include <thread>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devgate/devgate.hpp"
#include "http/raw_server.hpp"
#include "http/transfer.hpp"
#include "support/certificate.hpp"
#include "support/gate.hpp"
#include "support/matchers.hpp"

namespace lumbrin::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::IsOk;
using test::start_gate;

devgate::Reply reply(int status, std::string body,
                     devgate::Delivery delivery = devgate::Delivery::Whole) {
    devgate::Reply r = test::reply(status, std::move(body));
    r.delivery = delivery;
    return r;
}

// Names of the headers that reached the server, lower case, sorted by the server.
std::vector<std::string> header_names(const devgate::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower;
        for (char c : name) {
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

Request post(std::string url, std::vector<Header> headers = {}) {
    Request request;
    request.method = Method::Post;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

class HttpTest : public ::testing::Test {
  protected:
    std::unique_ptr<devgate::DevGate> gate = start_gate();
    std::string url(std::string_view path) const { return gate->url() + std::string(path); }
};

TEST_F(HttpTest, GetSendsNothingButHostAndReturnsStatusAndBody) {
    gate->set_reply("/thing", reply(418, "short and stout"));
    auto response = send(get(url("/thing")));
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, 418);
    EXPECT_EQ(response->body, "short and stout");

    auto received = gate->requests_to("/thing");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    // No User-Agent, no Accept, no Expect: nothing the launcher did not ask for.
    EXPECT_EQ(header_names(received[0]), std::vector<std::string>{"host"});
}

TEST_F(HttpTest, PostSendsExactlyTheCallersHeadersAndBody) {
    gate->set_reply("/post", reply(200, "{}"));
    Request request =
        post(url("/post"), {{"content-type", "application/json"}, {"Authorization", "Bearer t0k"}});
    request.body = std::string(2000, 'x'); // big enough for curl to consider Expect
    auto response = send(request);
    ASSERT_THAT(response, IsOk());

    auto received = gate->requests_to("/post");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, *request.body);
    EXPECT_EQ(received[0].header("Authorization"), "Bearer t0k");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(
        header_names(received[0]),
        (std::vector<std::string>{"authorization", "content-length", "content-type", "host"}));
}

TEST_F(HttpTest, PostWithoutBodyOrContentTypeSendsNoneOfCurlsOwn) {
    gate->set_reply("/empty", reply(204, ""));
    auto response = send(post(url("/empty")));
    ASSERT_THAT(response, IsOk());
    EXPECT_EQ(response->status, 204);
    auto received = gate->requests_to("/empty");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, "");
    EXPECT_EQ(header_names(received[0]), (std::vector<std::string>{"content-length", "host"}));
}

TEST_F(HttpTest, HeaderWithLineBreakIsRefusedBeforeSending) {
    auto response = [&] {
        Request request = get(url("/x"));
        request.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
        return send(request);
    }();
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().text(), HasSubstr("invalid header"));
    EXPECT_TRUE(gate->requests().empty());
}

TEST_F(HttpTest, RedirectsAreAnswersUnlessFollowingIsAsked) {
    devgate::Reply moved = reply(301, "");
    moved.headers = {{"Location", url("/target")}};
    gate->set_reply("/moved", moved);
    gate->set_reply("/target", reply(200, "arrived"));

    auto refused = send(get(url("/moved")));
    ASSERT_THAT(refused, IsOk());
    EXPECT_EQ(refused->status, 301);
    EXPECT_TRUE(gate->requests_to("/target").empty());

    Request follow = get(url("/moved"));
    follow.redirects = Redirects::Follow;
    auto followed = send(follow);
    ASSERT_THAT(followed, IsOk());
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
}

TEST_F(HttpTest, TransportFailuresCarryCurlsDescription) {
    gate->set_reply("/cut",
                    reply(200, std::string(100'000, 'c'), devgate::Delivery::CutOffHalfway));
    gate->set_reply("/stall", reply(200, std::string(1000, 's'), devgate::Delivery::StallHalfway));

    auto cut = send(get(url("/cut")));
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error().text(), StartsWith("transfer closed with 50000 bytes remaining"));

    Request stalled = get(url("/stall"));
    stalled.deadline = std::chrono::milliseconds(300);
    auto timed_out = send(stalled);
    ASSERT_FALSE(timed_out);
    EXPECT_THAT(timed_out.error().text(), StartsWith("Operation timed out after"));

    auto malformed = send(get("not a url"));
    ASSERT_FALSE(malformed);
    EXPECT_FALSE(malformed.error().text().empty());

    auto empty = send(get(""));
    ASSERT_FALSE(empty);
    EXPECT_FALSE(empty.error().text().empty());

    auto other_scheme = send(get("file:///etc/passwd"));
    ASSERT_FALSE(other_scheme);
    EXPECT_THAT(other_scheme.error().text(), HasSubstr("file"));
}

// Writes `unit` again and again until the client goes away or the server stops.
void write_forever(fixtures::RawConnection& connection, std::string_view unit) {
    while (connection.write(unit)) {
    }
}

const std::string too_large = "reply body larger than 4194304 bytes";

TEST_F(HttpTest, ReplyBodiesStopAtTheLimit) {
    gate->set_reply("/full", reply(200, std::string(reply_limit, 'f')));
    auto full = send(get(url("/full")));
    ASSERT_THAT(full, IsOk());
    EXPECT_EQ(full->body.size(), reply_limit);

    for (auto delivery : {devgate::Delivery::Whole, devgate::Delivery::Chunked}) {
        gate->set_reply("/over", reply(404, std::string(reply_limit + 1, 'o'), delivery));
        auto over = send(get(url("/over")));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().text(), too_large);
    }
}

// Servers that never stop sending: only the limit can end these requests, since the deadline
// is the gate's full 15 s.
TEST(HttpHostile, EndlessBodiesEndTheRequestAtTheLimit) {
    const std::string numbers = [] {
        std::string unit;
        for (int i = 0; i < 8192; ++i)
            unit += "0,";
        return unit;
    }();
    const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
    struct Case {
        std::string name;
        std::string head;
        std::string unit;
    } cases[] = {
        {"no length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[", numbers},
        {"claims 100 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 107374182400\r\n\r\n[", numbers},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk},
        {"error status", "HTTP/1.1 500 Oops\r\n\r\n", numbers},
    };
    for (const auto& c : cases) {
        fixtures::RawServer server([&](fixtures::RawConnection& connection) {
            if (connection.write(c.head))
                write_forever(connection, c.unit);
        });
        Request request = get(server.url() + "/manifest");
        request.deadline = std::chrono::seconds(15);
        auto response = send(request);
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().text(), too_large) << c.name;
    }
}

TEST(HttpHostile, NothingTheServerSendsOutlastsTheDeadline) {
    const auto trickle = [](std::string_view head, char byte) {
        return [head, byte](fixtures::RawConnection& connection) {
            if (!connection.write(head))
                return;
            while (connection.write(std::string_view(&byte, 1)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
    };
    const std::string timed_out = "Operation timed out after";
    struct Case {
        std::string name;
        fixtures::RawServer::Script script;
        std::string error_start;
    } cases[] = {
        {"body trickles", trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", '0'),
         timed_out},
        {"head trickles", trickle("HTTP/1.1 200 OK\r\nX-Slow: ", 'a'), timed_out},
        {"silence",
         [](fixtures::RawConnection& connection) {
             while (!connection.stopping())
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
         },
         timed_out},
        // The client keeps no more than 300 KiB of headers; it says so itself.
        {"endless head",
         [](fixtures::RawConnection& connection) {
             if (connection.write("HTTP/1.1 200 OK\r\n"))
                 write_forever(connection, "X-Filler: " + std::string(1000, 'a') + "\r\n");
         },
         "Too large response headers"},
    };
    for (const auto& c : cases) {
        fixtures::RawServer server(c.script);
        Request request = get(server.url() + "/manifest");
        request.deadline = std::chrono::milliseconds(500);
        auto response = send(request);
        ASSERT_FALSE(response) << c.name;
        EXPECT_THAT(response.error().text(), StartsWith(c.error_start)) << c.name;
    }
}

TEST(HttpHostile, DownloadsAreNotLimited) {
    fixtures::RawServer server([](fixtures::RawConnection& connection) {
        if (connection.write("HTTP/1.1 200 OK\r\n\r\n"))
            write_forever(connection, std::string(0x10000, 'z'));
    });
    std::uint64_t received = 0;
    Receiver receiver;
    receiver.on_data = [&](std::span<const char> frame) {
        received += frame.size();
        return received < 3 * reply_limit;
    };
    auto status = stream(get(server.url() + "/archive.zip"), receiver);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "aborted by receiver");
    EXPECT_GE(received, 3 * reply_limit);
}

TEST(HttpRefused, ConnectionRefusedNamesTheAddress) {
    std::string address;
    {
        auto gone = start_gate();
        address = gone->url();
    } // stopped: nothing listens on the port now
    auto response = send(get(address + "/manifest"));
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().text(), StartsWith("Failed to connect to 127.0.0.1 port"));
}

TEST(HttpTls, SelfSignedCertificateIsRefused) {
    devgate::Options options;
    options.tls = test::test_certificate();
    auto gate = start_gate(options);
    ASSERT_TRUE(gate);
    ASSERT_THAT(gate->url(), StartsWith("https://"));

    auto response = send(get(gate->url() + "/manifest"));
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().text(), HasSubstr("SSL certificate problem"));
    EXPECT_TRUE(gate->requests().empty());
}

// Which protocols a transfer may use is set in the form the running curl knows: the text form
// of curl 7.85 and later, or the bitmask of older ones (macOS 11's system curl is 7.64.1). Both
// forms allow the same: http and https, and no redirect from https to http.
TEST(HttpProtocols, BothFormsAllowOnlyTheWebAndNeverLeaveHttps) {
    auto plain = start_gate();
    devgate::Options tls_options;
    tls_options.tls = test::test_certificate();
    auto secure = start_gate(tls_options);
    ASSERT_TRUE(plain && secure);
    auto moved_to = [](devgate::DevGate& gate, const std::string& path, const std::string& to) {
        devgate::Reply moved = reply(302, "");
        moved.headers = {{"Location", to}};
        gate.set_reply(path, moved);
    };
    plain->set_reply("/target", reply(200, "arrived"));
    secure->set_reply("/target", reply(200, "arrived"));
    moved_to(*plain, "/to-http", plain->url() + "/target");
    moved_to(*plain, "/to-ftp", "ftp://127.0.0.1:9/target");
    moved_to(*secure, "/to-https", secure->url() + "/target");
    moved_to(*secure, "/to-http", plain->url() + "/target");
    struct Case {
        std::string url;
        bool arrives;
    } cases[] = {
        {plain->url() + "/to-http", true}, {secure->url() + "/to-https", true},
        {plain->url() + "/to-ftp", false}, {secure->url() + "/to-http", false},
        {"file:///etc/hostname", false},
    };
    EXPECT_EQ(running_protocol_form(), curl_version_info(CURLVERSION_NOW)->version_num >= 0x075500
                                           ? ProtocolForm::Text
                                           : ProtocolForm::Bitmask);
    for (ProtocolForm form : {ProtocolForm::Text, ProtocolForm::Bitmask}) {
        for (const auto& c : cases) {
            Request request = get(c.url);
            request.redirects = Redirects::Follow;
            auto transfer = Transfer::prepare(request, form);
            ASSERT_THAT(transfer, IsOk());
            std::string body;
            CURL* easy = (*transfer)->easy();
            auto keep = +[](char* data, std::size_t size, std::size_t count, void* target) {
                static_cast<std::string*>(target)->append(data, size * count);
                return size * count;
            };
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(easy, CURLOPT_CAINFO, tls_options.tls->certificate.c_str());
            auto failed = (*transfer)->perform();
            const auto label = c.url + (form == ProtocolForm::Text ? " (text)" : " (bitmask)");
            if (c.arrives) {
                EXPECT_FALSE(failed) << label << ": " << failed->text();
                EXPECT_EQ(body, "arrived") << label;
            } else {
                ASSERT_TRUE(failed) << label;
                EXPECT_THAT(failed->text(), HasSubstr("not supported or disabled")) << label;
            }
        }
    }
    EXPECT_EQ(plain->requests_to("/target").size(), 2u);
}

struct Streamed {
    std::vector<std::string> events; // "response <status> <length|none>" and "data <n>"
    std::string body;
};

Receiver recorder(Streamed& out) {
    Receiver receiver;
    receiver.on_response = [&out](std::uint16_t status, std::optional<std::uint64_t> length) {
        out.events.push_back("response " + std::to_string(status) + " " +
                             (length ? std::to_string(*length) : "none"));
        return true;
    };
    receiver.on_data = [&out](std::span<const char> frame) {
        out.events.push_back("data");
        out.body.append(frame.data(), frame.size());
        return true;
    };
    return receiver;
}

// The receiver hears the headers of the final reply alone, named and valued as curl's header API
// (curl_easy_nextheader, which macOS 11's curl lacks) would give them, except that an empty
// value is empty (curl 7.88's API gives "\r").
TEST(HttpHeaders, OnlyTheFinalReplysHeadersReachTheReceiver) {
    int connections = 0;
    fixtures::RawServer server([&connections](fixtures::RawConnection& connection) {
        if (connections++ == 0) {
            connection.write("HTTP/1.1 302 Found\r\nLocation: /final\r\nX-Redirect: 1\r\n"
                             "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        connection.write("HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
                         "HTTP/1.1 200 OK\r\nX-Padded:   both sides \t\r\n"
                         "X-Folded: first\r\n   second  \r\nX-Empty:\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         "2\r\nok\r\n0\r\nX-Trailer: late\r\n\r\n");
    });
    std::vector<std::pair<std::string, std::string>> heard;
    Streamed out;
    Receiver receiver = recorder(out);
    receiver.on_header = [&heard](std::string_view name, std::string_view value) {
        heard.emplace_back(name, value);
    };
    Request request = get(server.url() + "/first");
    request.redirects = Redirects::Follow;
    auto status = stream(request, receiver);
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, 200);
    EXPECT_EQ(out.body, "ok");
    EXPECT_EQ(heard,
              (std::vector<std::pair<std::string, std::string>>{{"X-Padded", "both sides"},
                                                                {"X-Folded", "first second"},
                                                                {"X-Empty", ""},
                                                                {"Transfer-Encoding", "chunked"},
                                                                {"Connection", "close"}}));
}

TEST_F(HttpTest, StreamAnnouncesTheResponseBeforeAnyData) {
    const std::string body(3 * 1024 * 1024 + 17, 'b');
    struct Case {
        devgate::Delivery delivery;
        std::string first_event;
    };
    for (const auto& c :
         {Case{devgate::Delivery::Whole, "response 200 " + std::to_string(body.size())},
          Case{devgate::Delivery::Chunked, "response 200 none"}}) {
        gate->set_reply("/big", reply(200, body, c.delivery));
        Streamed out;
        auto status = stream(get(url("/big")), recorder(out));
        ASSERT_THAT(status, IsOk());
        EXPECT_EQ(*status, 200);
        ASSERT_GT(out.events.size(), 2u);
        EXPECT_EQ(out.events.front(), c.first_event);
        EXPECT_EQ(std::count(out.events.begin(), out.events.end(), "data"),
                  static_cast<long>(out.events.size() - 1));
        EXPECT_EQ(out.body, body);
    }
}

TEST_F(HttpTest, StreamOfAnEmptyBodyStillAnnouncesTheResponse) {
    gate->set_reply("/none", reply(204, ""));
    Streamed out;
    auto status = stream(get(url("/none")), recorder(out));
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(*status, 204);
    EXPECT_EQ(out.events, std::vector<std::string>{"response 204 0"});
}

TEST_F(HttpTest, ReceiverCanStopTheStream) {
    gate->set_reply("/big", reply(200, std::string(2 * 1024 * 1024, 'b')));
    for (bool stop_at_response : {true, false}) {
        int frames = 0;
        Receiver receiver;
        receiver.on_response = [&](std::uint16_t, std::optional<std::uint64_t>) {
            return !stop_at_response;
        };
        receiver.on_data = [&](std::span<const char>) { return ++frames < 2; };
        auto status = stream(get(url("/big")), receiver);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().text(), "aborted by receiver");
        EXPECT_EQ(frames, stop_at_response ? 0 : 2);
    }
}

// A receiver that can be asked whether to go on is served through a watched transfer: the same
// answers and failures as any stream, and a stop that lands while the connection is silent.
TEST_F(HttpTest, AWatchedStreamEndsAsAnyStreamAndStopsWhileTheServerIsSilent) {
    const std::string body(1024 * 1024, 'w');
    gate->set_reply("/whole", reply(200, body));
    gate->set_reply("/cut",
                    reply(200, std::string(100'000, 'c'), devgate::Delivery::CutOffHalfway));
    gate->set_reply("/stall", reply(200, std::string(1000, 's'), devgate::Delivery::StallHalfway));
    struct Case {
        std::string path;
        std::string outcome; // "200" or the start of the error's text
    };
    for (const auto& c :
         {Case{"/whole", "200"}, Case{"/cut", "transfer closed with 50000 bytes remaining"},
          Case{"/stall", "aborted by receiver"}}) {
        Streamed out;
        Receiver receiver = recorder(out);
        // Half of the stalled body has come and nothing more will: the player cancels.
        receiver.keep_going = [&out, &c] { return c.path != "/stall" || out.body.size() < 500; };
        Request request = get(url(c.path));
        request.deadline = std::chrono::seconds(60);
        auto status = stream(request, receiver);
        if (c.outcome == "200") {
            ASSERT_THAT(status, IsOk());
            EXPECT_EQ(*status, 200);
            EXPECT_EQ(out.body, body);
            continue;
        }
        ASSERT_FALSE(status) << c.path;
        EXPECT_THAT(status.error().text(), StartsWith(c.outcome)) << c.path;
    }
}

TEST_F(HttpTest, StatusDescriptionIsCurlsOwnWording) {
    gate->set_reply("/missing", reply(404, "{}"));
    // What curl itself says when told to fail on an error status.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    char error[CURL_ERROR_SIZE] = {};
    std::string target = url("/missing");
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    EXPECT_EQ(curl_easy_perform(easy), CURLE_HTTP_RETURNED_ERROR);
    curl_easy_cleanup(easy);
    EXPECT_EQ(status_description(404), std::string(error));
    EXPECT_EQ(status_description(500), "The requested URL returned error: 500");
}

TEST_F(HttpTest, ManyThreadsShareTheClient) {
    gate->set_reply("/shared", reply(200, "ok"));
    std::atomic<int> good = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto response = send(get(url("/shared")));
                if (response && response->status == 200 && response->body == "ok") {
                    ++good;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), 200);
    EXPECT_EQ(gate->requests_to("/shared").size(), 200u);
}

} // namespace
} // namespace lumbrin::http
