// The answers, byte for byte.
#include "loopback/loopback.hpp"

#include <gtest/gtest.h>

namespace lumbrin::loopback {
namespace {

const std::string cors_block = "Access-Control-Allow-Origin: https://gate.example\r\n"
                               "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
                               "Access-Control-Allow-Headers: Content-Type\r\n"
                               "Access-Control-Allow-Private-Network: true\r\n"
                               "Access-Control-Max-Age: 600\r\n"
                               "Vary: Origin\r\n";

// The length of 21 is 9 bytes for {"error":, 11 for the quoted text and 1 for the closing brace.
// The function takes no origin, and the answer carries no cross-origin headers.
TEST(Responses, NotFoundIsFixed) {
    EXPECT_EQ(not_found_response(), "HTTP/1.1 404 Not Found\r\n"
                                    "Content-Type: application/json\r\n"
                                    "Cache-Control: no-store\r\n"
                                    "Content-Length: 21\r\n"
                                    "Connection: close\r\n"
                                    "\r\n"
                                    "{\"error\":\"not found\"}");
}

// A 204 has no body, so the expected text has a length of 0 and ends at the blank line, with
// neither Content-Type nor Cache-Control.
TEST(Responses, PreflightCarriesTheCrossOriginBlock) {
    EXPECT_EQ(preflight_response("https://gate.example"), "HTTP/1.1 204 No Content\r\n" +
                                                              cors_block +
                                                              "Content-Length: 0\r\n"
                                                              "Connection: close\r\n"
                                                              "\r\n");
}

// The length of 26 is 9 bytes for {"error":, 16 for the quoted message and 1 for the closing
// brace.
TEST(Responses, JsonCarriesTheCrossOriginBlockAndTheBody) {
    EXPECT_EQ(
        json_response(403, "Forbidden", R"({"error":"nonce mismatch"})", "https://gate.example"),
        "HTTP/1.1 403 Forbidden\r\n"
        "Content-Type: application/json\r\n"
        "Cache-Control: no-store\r\n" +
            cors_block +
            "Content-Length: 26\r\n"
            "Connection: close\r\n"
            "\r\n"
            "{\"error\":\"nonce mismatch\"}");
    // A value holding two origins is not echoed: the header says null instead. The CRLF on both
    // sides of the searched text makes it match a whole header line, not just the beginning of a
    // longer value.
    EXPECT_NE(json_response(200, "OK", "{}", "https://a, https://b")
                  .find("\r\nAccess-Control-Allow-Origin: null\r\n"),
              std::string::npos);
}

TEST(Responses, HtmlPageHoldsHeadingAndHintAndCountsUtf8Bytes) {
    // The two arguments land in the two paragraphs, heading first and hint second; the title and
    // the h1 come from neither. The page is compared whole, down to its last newline, so a change
    // to the markup or style has to be made here too.
    const std::string page =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"dark\">\n<title>Lumbrin</title>\n<style>"
        "body{background:#0b0d10;color:#d8d3c8;font:15px/1.6 system-ui,-apple-system,"
        "\"Segoe UI\",sans-serif;display:flex;align-items:center;justify-content:center;"
        "min-height:100vh;margin:0;padding:2rem;text-align:center}"
        "h1{font-size:1.05rem;font-weight:800;letter-spacing:.16em;text-transform:uppercase}"
        "h1 span{color:#d9a03f}p{margin-top:1.2rem;color:#8b9299;font-size:.85rem}"
        "</style>\n</head>\n<body>\n<div>\n<h1>Lum<span>brin</span></h1>\n"
        "<p style=\"color:#d8d3c8;font-size:1rem\">Signed in \u2014 you can close this "
        "window</p>\n<p>Back to the launcher.</p>\n</div>\n</body>\n</html>\n";
    // The expected Content-Length is taken from the page above, so this comparison follows the
    // page's size whatever it is; the literal figure checked at the end is what pins it. Unlike
    // the JSON answers, this one has no cross-origin block.
    EXPECT_EQ(html_response(200, "OK", "Signed in \u2014 you can close this window",
                            "Back to the launcher."),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Cache-Control: no-store\r\n"
              "Content-Length: " +
                  std::to_string(page.size()) +
                  "\r\n"
                  "Connection: close\r\n"
                  "\r\n" +
                  page);
    // The dash of the heading is three bytes: 764 characters, 766 bytes.
    EXPECT_EQ(page.size(), 766u);
}

} // namespace
} // namespace lumbrin::loopback
