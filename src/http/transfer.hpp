// One transfer prepared from a Request (options, headers, proxy, TLS, redirects, deadline),
// which `send` and `stream` each give their own way of taking the body. Internal to the http
// module: curl's types stay in src/http.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "http/http.hpp"

namespace lumbrin::http {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// How the transfer names the protocols it allows. curl 7.85 brought the text form and deprecated
// the bitmask; the system curl of macOS 11 (7.64.1) and 12 (7.77.0) knows only the bitmask, and
// refuses every transfer that sets an option it does not know.
enum class ProtocolForm { Text, Bitmask };

// The form the curl this process runs with understands.
ProtocolForm running_protocol_form();

// One transfer: the easy handle with its options, the header list and the error buffer, which
// must all stay alive until curl_easy_perform returns.
class Transfer {
  public:
    static Result<std::unique_ptr<Transfer>> prepare(const Request& request);
    static Result<std::unique_ptr<Transfer>> prepare(const Request& request, ProtocolForm form);
    // The same on a handle an earlier transfer gave back (reset here), so that the connection
    // it left open is used again.
    static Result<std::unique_ptr<Transfer>> prepare(const Request& request, Easy reused);

    // Gives the handle back once the transfer is over, connection and all.
    Easy release() { return std::move(m_easy); }

    CURL* easy() const { return m_easy.get(); }

    // Runs the transfer; the error text comes from curl's error buffer when it wrote one.
    std::optional<Error> perform();

    Error describe(CURLcode code) const;
    static Error::Cause cause_of(CURLcode code);

    std::uint16_t status() const;
    std::optional<std::uint64_t> content_length() const;

  private:
    Transfer();
    explicit Transfer(Easy reused);

    template<typename T> bool set(CURLoption option, T value) {
        return curl_easy_setopt(m_easy.get(), option, value) == CURLE_OK;
    }

    std::optional<Error> configure(const Request& request, ProtocolForm form);
    bool allow_protocols(ProtocolForm form, Redirects redirects, bool https);
    std::optional<Error> set_headers(const Request& request);

    Easy m_easy;
    HeaderList m_headers;
    std::array<char, CURL_ERROR_SIZE + 1> m_error{};
    const std::string m_empty;
};

} // namespace lumbrin::http
