#include "http/transfer.hpp"

#include <string_view>
#include <vector>

#include "http/log_address.hpp"
#include "http/shared_client.hpp"
#include "http/system_proxy.hpp"
#include "text/ascii.hpp"

namespace lumbrin::http {

namespace {

constexpr long connect_timeout_ms = 10'000;
// "No byte for 30 s" is curl's low-speed rule: below 1 byte/s for 30 s ends the transfer,
// which never cuts off a large download that keeps moving.
constexpr long low_speed_limit = 1;
constexpr long low_speed_time_s = 30;
// curl's 16 KiB default receive buffer makes a download to disk about 2.5x slower.
constexpr long receive_buffer = 512 * 1024;
constexpr long max_redirects = 10;

bool has_header(const Request& request, std::string_view name) {
    for (const auto& header : request.headers) {
        if (text::equal_ignoring_ascii_case(header.name, name)) {
            return true;
        }
    }
    return false;
}

} // namespace

ProtocolForm running_protocol_form() {
    static const ProtocolForm form = curl_version_info(CURLVERSION_NOW)->version_num >= 0x075500
                                         ? ProtocolForm::Text
                                         : ProtocolForm::Bitmask;
    return form;
}

Result<std::unique_ptr<Transfer>> Transfer::prepare(const Request& request) {
    return prepare(request, running_protocol_form());
}

Result<std::unique_ptr<Transfer>> Transfer::prepare(const Request& request, ProtocolForm form) {
    auto transfer = std::unique_ptr<Transfer>(new Transfer());
    if (auto failed = transfer->configure(request, form)) {
        return std::unexpected(*failed);
    }
    return transfer;
}

Result<std::unique_ptr<Transfer>> Transfer::prepare(const Request& request, Easy reused) {
    if (!reused) {
        return prepare(request);
    }
    // Reset keeps the handle's open connections and caches; only the options go.
    curl_easy_reset(reused.get());
    auto transfer = std::unique_ptr<Transfer>(new Transfer(std::move(reused)));
    if (auto failed = transfer->configure(request, running_protocol_form())) {
        return std::unexpected(*failed);
    }
    return transfer;
}

std::optional<Error> Transfer::perform() {
    CURLcode code = curl_easy_perform(m_easy.get());
    if (code == CURLE_OK) {
        return std::nullopt;
    }
    return describe(code);
}

Error Transfer::describe(CURLcode code) const {
    // curl's own message may name an address (a proxy's, a redirect's) with its query or
    // credentials, and the text ends up in error lines and the log.
    if (m_error[0] != '\0') {
        return Error(addresses_for_log(m_error.data()), cause_of(code));
    }
    return Error(curl_easy_strerror(code), cause_of(code));
}

Error::Cause Transfer::cause_of(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return Error::Cause::Refused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Error::Cause::Reset;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return Error::Cause::Closed;
    case CURLE_OPERATION_TIMEDOUT:
        return Error::Cause::Stalled;
    default:
        return Error::Cause::Other;
    }
}

std::uint16_t Transfer::status() const {
    long status = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<std::uint16_t>(status);
}

std::optional<std::uint64_t> Transfer::content_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

Transfer::Transfer() : m_easy(curl_easy_init()) {
    m_error[0] = '\0';
}

Transfer::Transfer(Easy reused) : m_easy(std::move(reused)) {
    m_error[0] = '\0';
}

// Only http and https, for the request and for any redirect it follows; a followed redirect
// never leaves https for http.
bool Transfer::allow_protocols(ProtocolForm form, Redirects redirects, bool https) {
    const bool follow = redirects == Redirects::Follow;
    if (form == ProtocolForm::Text) {
        // run-time choice: curl 7.85.0
        return set(CURLOPT_PROTOCOLS_STR, "http,https") &&
               // run-time choice: curl 7.85.0
               (!follow || set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https"));
    }
    // The bitmask is deprecated since the text form came; it is the one an older curl knows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const long web = CURLPROTO_HTTP | CURLPROTO_HTTPS;
    return set(CURLOPT_PROTOCOLS, web) &&
           (!follow || set(CURLOPT_REDIR_PROTOCOLS, https ? long{CURLPROTO_HTTPS} : web));
#pragma GCC diagnostic pop
}

std::optional<Error> Transfer::configure(const Request& request, ProtocolForm form) {
    if (!m_easy) {
        return Error("could not create a transfer");
    }
    bool https = text::starts_with_ignoring_ascii_case(request.url, "https:");
    bool ok = set(CURLOPT_ERRORBUFFER, m_error.data()) && set(CURLOPT_SHARE, shared_handle()) &&
              // Several threads transfer at once; curl must not use signals for time-outs.
              set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_URL, request.url.c_str()) &&
              allow_protocols(form, request.redirects, https) &&
              set(CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) &&
              set(CURLOPT_LOW_SPEED_LIMIT, low_speed_limit) &&
              set(CURLOPT_LOW_SPEED_TIME, low_speed_time_s) &&
              set(CURLOPT_BUFFERSIZE, receive_buffer) && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
              set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (ok && request.deadline) {
        ok = set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline->count()));
    }
    if (ok && request.redirects == Redirects::Follow) {
        ok = set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, max_redirects);
    } else if (ok) {
        ok = set(CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (ok) {
        if (auto proxy = system_proxy(request.url)) {
            ok = set(CURLOPT_PROXY, proxy->url.c_str()) &&
                 set(CURLOPT_NOPROXY, proxy->exceptions.c_str());
        }
    }
    if (ok && request.method == Method::Post) {
        const std::string& body = request.body ? *request.body : m_empty;
        ok = set(CURLOPT_POST, 1L) &&
             set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
             set(CURLOPT_POSTFIELDS, body.data());
    } else if (ok) {
        ok = set(CURLOPT_HTTPGET, 1L);
    }
    if (!ok) {
        return Error("could not set up the transfer");
    }
    return set_headers(request);
}

std::optional<Error> Transfer::set_headers(const Request& request) {
    // curl would add "Accept: */*", "Expect: 100-continue" and, for a POST without one, a
    // form content type; an empty value removes each, so only the caller's headers go out.
    std::vector<std::string> lines;
    lines.reserve(request.headers.size() + 3);
    for (const auto& header : request.headers) {
        if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string::npos ||
            header.value.find_first_of("\r\n") != std::string::npos) {
            return Error("invalid header: " + header.name);
        }
        // "Name;" is curl's way of sending a header with an empty value.
        lines.push_back(header.value.empty() ? header.name + ";"
                                             : header.name + ": " + header.value);
    }
    if (!has_header(request, "accept")) {
        lines.emplace_back("Accept:");
    }
    if (!has_header(request, "expect")) {
        lines.emplace_back("Expect:");
    }
    if (request.method == Method::Post && !has_header(request, "content-type")) {
        lines.emplace_back("Content-Type:");
    }
    curl_slist* list = nullptr;
    for (const auto& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            return Error("out of memory for request headers");
        }
        list = grown;
    }
    m_headers.reset(list);
    if (!set(CURLOPT_HTTPHEADER, m_headers.get())) {
        return Error("could not set up the transfer");
    }
    return std::nullopt;
}

} // namespace lumbrin::http
