/*
 * Sends a build request under the gate's shared transport rules and sorts the outcome into a body
 * or a GateError.
 */
#include "gate/requests.hpp"

namespace lumbrin::gate {

Result<std::string> send_build_request(http::Request request) {
    // Both settings overwrite whatever the caller put in its request. With redirects refused, a
    // 3xx reply ends below as HttpStatus.
    request.deadline = request_deadline;
    request.redirects = http::Redirects::Refuse;
    auto reply = http::send(request);
    if (!reply) {
        return std::unexpected(GateError::network(reply.error().text()));
    }
    if (reply->status != 200) {
        return std::unexpected(GateError::http_status(reply->status));
    }
    return std::move(reply->body);
}

} // namespace lumbrin::gate
