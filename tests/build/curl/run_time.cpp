// Newer names chosen at run time: constants pass when marked, a function never does, and a
// mark must name at least the version that brought the name.
#include <curl/curl.h>

void use(CURLoption option);

bool has_protocols_text() {
    return curl_version_info(CURLVERSION_NOW)->version_num >= 0x075500;
}

void chosen(CURLM* multi) {
    if (has_protocols_text()) {
        // run-time choice: curl 7.85.0
        use(CURLOPT_PROTOCOLS_STR);
        use(CURLOPT_REDIR_PROTOCOLS_STR); // run-time choice: curl 7.85.0
        // run-time choice: curl 7.66.0
        use(CURLOPT_REDIR_PROTOCOLS_STR); // flagged: CURLOPT_REDIR_PROTOCOLS_STR
        // run-time choice: curl 7.66.0
        curl_multi_poll(multi, nullptr, 0, 100, nullptr); // flagged: curl_multi_poll
    }
}
