// A curl name the check has no version for is an error, not a pass.
#include <curl/curl.h>

void unknown(CURL* easy) {
    curl_easy_pretend(easy); // flagged: curl_easy_pretend
}
