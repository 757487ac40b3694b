/*
 * Asks the gate for a download grant. request_download builds the POST, sends it through
 * send_build_request and hands the body of a 200 reply to read_grant. The credential travels one
 * way only: a session in the Authorization header, an invite key in the JSON body. Errors from
 * sending pass through unchanged except a 403, and a grant that cannot be read becomes
 * ManifestSchema.
 */
#include "gate/grant.hpp"

#include "gate/requests.hpp"
#include "result/try.hpp"

namespace lumbrin::gate {

std::string download_body(const DownloadCredential& credential, std::string_view platform) {
    // ordered_json keeps insertion order; the members are inserted in sorted key order.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (credential.kind() == DownloadCredential::Kind::InviteKey) {
        body["key"] = credential.value();
    }
    body["platform"] = std::string(platform);
    return body.dump();
}

json::Result<DownloadGrant> read_grant(std::string_view text) {
    // Each TRY returns at the first failure, so a grant missing any of its four members is an
    // error and never comes back half filled.
    auto value = TRY(json::parse(text));
    auto record = TRY(json::Record::open(value));
    auto url = TRY(record.string("url"));
    auto sha256 = TRY(record.string("sha256"));
    auto size = TRY(record.u64("size"));
    auto version = TRY(record.string("version"));
    return DownloadGrant{std::move(url), std::move(sha256), size, std::move(version)};
}

Result<DownloadGrant> request_download(std::string_view base_url,
                                       const DownloadCredential& credential,
                                       std::string_view platform) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = request_url(base_url, "/download");
    request.headers.push_back({"content-type", "application/json"});
    if (credential.kind() == DownloadCredential::Kind::Session) {
        request.headers.push_back({"Authorization", "Bearer " + credential.value()});
    }
    request.body = download_body(credential, platform);
    auto reply = send_build_request(std::move(request));
    if (!reply) {
        // A 403 gets its own kind only here, where it can tell the player to redeem a code;
        // fetch_manifest leaves it as HttpStatus.
        if (reply.error().kind() == GateError::Kind::HttpStatus && reply.error().status() == 403) {
            return std::unexpected(GateError::download_refused());
        }
        return std::unexpected(reply.error());
    }
    auto grant = read_grant(*reply);
    if (!grant) {
        return std::unexpected(GateError::manifest_schema(grant.error().text()));
    }
    return std::move(*grant);
}

} // namespace lumbrin::gate
