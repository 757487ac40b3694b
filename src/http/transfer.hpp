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

// One transfer: the easy handle with its options, the header list and the error buffer, which
// must all stay alive until curl_easy_perform returns.
class Transfer {
  public:
    static Result<std::unique_ptr<Transfer>> prepare(const Request& request);

    CURL* easy() const { return m_easy.get(); }

    // Runs the transfer; the error text comes from curl's error buffer when it wrote one.
    std::optional<Error> perform();

    Error describe(CURLcode code) const;
    static Error::Cause cause_of(CURLcode code);

    std::uint16_t status() const;
    std::optional<std::uint64_t> content_length() const;

  private:
    Transfer();

    template<typename T> bool set(CURLoption option, T value) {
        return curl_easy_setopt(m_easy.get(), option, value) == CURLE_OK;
    }

    std::optional<Error> configure(const Request& request);
    std::optional<Error> set_headers(const Request& request);

    Easy m_easy;
    HeaderList m_headers;
    std::array<char, CURL_ERROR_SIZE + 1> m_error{};
    const std::string m_empty;
};

} // namespace lumbrin::http
