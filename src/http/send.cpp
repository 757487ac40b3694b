/*
 * Fetches a reply whole into memory and returns it with its status. While perform runs, curl
 * passes each piece of body to append_to_body, which collects them in the BoundedBody on send's
 * stack. An HTTP error status still comes back as a Response.
 */
#include <string>

#include "http/http.hpp"
#include "http/refusal_log.hpp"
#include "http/transfer.hpp"
#include "result/try.hpp"

namespace lumbrin::http {

namespace {

// The body of a reply read whole, which stops growing at `reply_limit`.
struct BoundedBody {
    std::string text;
    bool too_large = false;
};

std::size_t append_to_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<BoundedBody*>(target);
    const std::size_t length = size * count;
    // The text never outgrows reply_limit, so this unsigned subtraction cannot wrap. With 10 bytes
    // left, a frame of 11 is refused whole.
    if (length > reply_limit - body->text.size()) {
        body->too_large = true;
        return 0; // anything but the frame length stops the transfer
    }
    body->text.append(data, length);
    return length;
}

} // namespace

Result<Response> send(const Request& request) {
    auto transfer = TRY(Transfer::prepare(request));
    BoundedBody body;
    CURL* easy = transfer->easy();
    if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_to_body) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body) != CURLE_OK) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    auto failed = transfer->perform();
    log_refusal(request, transfer->status());
    // Tested before `failed`, since the refused frame also makes curl report a write error.
    if (body.too_large) {
        return std::unexpected(
            Error("reply body larger than " + std::to_string(reply_limit) + " bytes"));
    }
    if (failed) {
        return std::unexpected(*failed);
    }
    return Response{transfer->status(), std::move(body.text)};
}

} // namespace lumbrin::http
