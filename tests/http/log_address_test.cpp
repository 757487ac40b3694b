#include "http/refusal_log.hpp"

#include <gtest/gtest.h>

namespace lumbrin::http {
namespace {

// What of an address the log may show: a granted download address carries its signature in
// the query, and an address may carry a user and password.
TEST(RefusalLog, AnAddressKeepsNoQueryFragmentOrCredentials) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://gate.example/download", "https://gate.example/download"},
        {"https://cdn.example/files/Lumbrin-1.0.0.zip?token=s3cret&expires=9",
         "https://cdn.example/files/Lumbrin-1.0.0.zip"},
        {"http://127.0.0.1:8080/files/a.zip#part?x", "http://127.0.0.1:8080/files/a.zip"},
        {"https://user:pass@cdn.example:8443/a.zip?sig=1", "https://cdn.example:8443/a.zip"},
        {"https://cdn.example/a@b.zip", "https://cdn.example/a@b.zip"},
        {"https://cdn.example?sig=1", "https://cdn.example"},
        {"https://u:p@cdn.example", "https://cdn.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_for_log(c.url), c.shown) << c.url;
}

} // namespace
} // namespace lumbrin::http
