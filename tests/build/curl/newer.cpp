// curl names newer than macOS 11's curl 7.64.1, each reported on its line; comments and texts
// are not read: curl_easy_nextheader, "CURLOPT_PROTOCOLS_STR".
#include <curl/curl.h>

void use(CURLoption option);

void newer(CURLM* multi) {
    use(CURLOPT_PROTOCOLS_STR);                       // flagged: CURLOPT_PROTOCOLS_STR
    curl_multi_poll(multi, nullptr, 0, 100, nullptr); // flagged: curl_multi_poll
    curl_header* header = nullptr;                    // flagged: curl_header
    (void)header;
    use(CURLOPT_URL);
    use(CURLOPT_PROTOCOLS);
    // run-time choice: curl 7.85.0
    use(CURLOPT_REDIR_PROTOCOLS_STR); // flagged: CURLOPT_REDIR_PROTOCOLS_STR
}
