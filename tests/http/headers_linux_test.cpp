// The headers a stream's receiver hears against curl's own header API, which the client cannot
// use (curl_easy_nextheader came with curl 7.83; macOS 11's system curl is 7.64.1) but Linux's
// curl has: for replies that fold, pad, repeat, interleave interim replies and carry trailers,
// both give the same names and values in the same order. (Where they differ on purpose: for a
// header with an empty value curl 7.88 gives "\r", the receiver an empty value; http_test.)
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http.hpp"
#include "http/raw_server.hpp"
#include "support/matchers.hpp"

namespace lumbrin::http {
namespace {

using test::IsOk;
using Heard = std::vector<std::pair<std::string, std::string>>;

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// What curl's header API lists for the last reply of a transfer of `url`.
Heard curl_header_api(const std::string& url) {
    Heard heard;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ignore_body);
    if (curl_easy_perform(easy) == CURLE_OK) {
        curl_header* previous = nullptr;
        while (curl_header* header = curl_easy_nextheader(easy, CURLH_HEADER, -1, previous)) {
            heard.emplace_back(header->name, header->value);
            previous = header;
        }
    }
    curl_easy_cleanup(easy);
    return heard;
}

Heard receiver_hears(const std::string& url) {
    Heard heard;
    Receiver receiver;
    receiver.on_response = [](std::uint16_t, std::optional<std::uint64_t>) { return true; };
    receiver.on_data = [](std::span<const char>) { return true; };
    receiver.on_header = [&heard](std::string_view name, std::string_view value) {
        heard.emplace_back(name, value);
    };
    Request request;
    request.url = url;
    request.redirects = Redirects::Follow;
    EXPECT_THAT(stream(request, receiver), IsOk()) << url;
    return heard;
}

TEST(HttpHeadersOnLinux, TheReceiverHearsWhatCurlsHeaderApiLists) {
    const std::string replies[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
        "HTTP/1.1 200 OK\r\nX-Padded:   both sides \t\r\nX-Tight:x\r\n"
        "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Folded: first\r\n   second  \r\n\tthird\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n",
        "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n"
        "\r\nHTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Trailer\r\nConnection: "
        "close\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: late\r\n\r\n",
        "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nbody until close",
    };
    for (const auto& reply : replies) {
        fixtures::RawServer server(
            [&reply](fixtures::RawConnection& connection) { connection.write(reply); });
        const std::string url = server.url() + "/";
        const Heard expected = curl_header_api(url);
        ASSERT_FALSE(expected.empty()) << reply;
        EXPECT_EQ(receiver_hears(url), expected) << reply;
    }
}

TEST(HttpHeadersOnLinux, ARedirectFollowedLeavesOnlyTheLastRepliesHeaders) {
    int connections = 0;
    fixtures::RawServer server([&connections](fixtures::RawConnection& connection) {
        connection.write(connections++ % 2 == 0
                             ? "HTTP/1.1 302 Found\r\nLocation: /next\r\nX-First: 1\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n"
                             : "HTTP/1.1 200 OK\r\nX-Second: 2\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n");
    });
    const Heard expected = curl_header_api(server.url() + "/");
    EXPECT_EQ(expected,
              (Heard{{"X-Second", "2"}, {"Content-Length", "0"}, {"Connection", "close"}}));
    EXPECT_EQ(receiver_hears(server.url() + "/"), expected);
}

} // namespace
} // namespace lumbrin::http
