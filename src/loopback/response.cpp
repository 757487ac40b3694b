// The answers of the listener, written whole in one piece.
#include "loopback/loopback.hpp"

#include <algorithm>

namespace lumbrin::loopback {

namespace {

// Inclusive, in bytes: an origin of 256 is kept and one of 257 becomes "null".
constexpr std::size_t max_origin_length = 256;

// The name on the page; "Lumbrin" with its second half in the accent colour.
constexpr std::string_view brand_first_half = "Lum";
constexpr std::string_view brand_second_half = "brin";

constexpr std::string_view page_style =
    "body{background:#0b0d10;color:#d8d3c8;font:15px/1.6 system-ui,-apple-system,\"Segoe "
    "UI\",sans-serif;display:flex;align-items:center;justify-content:center;min-height:100vh;"
    "margin:0;padding:2rem;text-align:center}"
    "h1{font-size:1.05rem;font-weight:800;letter-spacing:.16em;text-transform:uppercase}"
    "h1 span{color:#d9a03f}"
    "p{margin-top:1.2rem;color:#8b9299;font-size:.85rem}";

// Opens every answer; `reason` goes in as given, and the CR LF lets header lines follow directly.
std::string status_line(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

// Header lines only, each with its own CR LF and no blank line after them, so length_and_close
// must follow to end the head. The origin passes through sanitize_origin here, so callers hand
// over the raw value. Browsers may reuse a pre-flight answer for 600 seconds.
std::string cross_origin_block(std::string_view allowed_origin) {
    return "Access-Control-Allow-Origin: " + sanitize_origin(allowed_origin) +
           "\r\n"
           "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
           "Access-Control-Allow-Headers: Content-Type\r\n"
           "Access-Control-Allow-Private-Network: true\r\n"
           "Access-Control-Max-Age: 600\r\n"
           "Vary: Origin\r\n";
}

// Must come last in a head, because it writes the blank line after which the body starts.
// "Connection: close" matches the listener, which serves one request per connection.
std::string length_and_close(std::size_t length) {
    return "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// The range leaves out the space, control characters and all bytes above ASCII. Without CR and LF
// the value cannot end its header line and begin another.
bool allowed_in_origin(char c) {
    return c >= '!' && c <= '~' && c != ';' && c != ',';
}

} // namespace

std::string sanitize_origin(std::string_view allowed_origin) {
    // Emptiness is tested on its own because all_of is true for an empty range.
    if (allowed_origin.empty() || allowed_origin.size() > max_origin_length ||
        !std::all_of(allowed_origin.begin(), allowed_origin.end(), allowed_in_origin))
        return "null";
    return std::string(allowed_origin);
}

// The page is built before the head because its size goes into "Content-Length". That size counts
// bytes, not characters, as the header requires, so UTF-8 text in `heading` or `hint` is measured
// correctly.
std::string html_response(int status, std::string_view reason, std::string_view heading,
                          std::string_view hint) {
    std::string page;
    page += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"color-scheme\" content=\"dark\">\n<title>";
    page += brand_first_half;
    page += brand_second_half;
    page += "</title>\n<style>";
    page += page_style;
    page += "</style>\n</head>\n<body>\n<div>\n<h1>";
    page += brand_first_half;
    page += "<span>";
    page += brand_second_half;
    page += "</span></h1>\n<p style=\"color:#d8d3c8;font-size:1rem\">";
    page += heading;
    page += "</p>\n<p>";
    page += hint;
    page += "</p>\n</div>\n</body>\n</html>\n";

    return status_line(status, reason) +
           "Content-Type: text/html; charset=utf-8\r\n"
           "Cache-Control: no-store\r\n" +
           length_and_close(page.size()) + page;
}

// `body` is sent as given and must already be JSON text. The cross-origin block lets a script on
// the allowed origin read the answer.
std::string json_response(int status, std::string_view reason, std::string_view body,
                          std::string_view allowed_origin) {
    return status_line(status, reason) +
           "Content-Type: application/json\r\n"
           "Cache-Control: no-store\r\n" +
           cross_origin_block(allowed_origin) + length_and_close(body.size()) + std::string(body);
}

// A 204 answer has no body, so the declared length is 0 and the head is the whole answer.
std::string preflight_response(std::string_view allowed_origin) {
    return status_line(204, "No Content") + cross_origin_block(allowed_origin) +
           length_and_close(0);
}

// Carries no cross-origin block, so a browser does not let a script from another origin read this
// answer.
std::string not_found_response() {
    constexpr std::string_view body = R"({"error":"not found"})";
    return status_line(404, "Not Found") +
           "Content-Type: application/json\r\n"
           "Cache-Control: no-store\r\n" +
           length_and_close(body.size()) + std::string(body);
}

} // namespace lumbrin::loopback
