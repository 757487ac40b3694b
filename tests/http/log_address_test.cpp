#include "http/log_address.hpp"

#include <gtest/gtest.h>

namespace lumbrin::http {
namespace {

// What of an address the log may show: a granted download address carries its signature in
// the query, and an address may carry a user and password.
TEST(LogAddress, AnAddressKeepsNoQueryFragmentOrCredentials) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://gate.example/download", "https://gate.example/download"},
        {"https://cdn.example/files/Lumbrin-1.0.0.zip?token=s3cret&expires=9",
         "https://cdn.example/files/Lumbrin-1.0.0.zip?\u2026"},
        {"http://127.0.0.1:8080/files/a.zip#part?x", "http://127.0.0.1:8080/files/a.zip"},
        {"http://127.0.0.1:8080/files/a.zip?sig=1#part",
         "http://127.0.0.1:8080/files/a.zip?\u2026"},
        {"https://user:pass@cdn.example:8443/a.zip?sig=1", "https://cdn.example:8443/a.zip?\u2026"},
        {"https://cdn.example/a@b.zip", "https://cdn.example/a@b.zip"},
        {"https://cdn.example?sig=1", "https://cdn.example?\u2026"},
        {"https://cdn.example/a.zip?", "https://cdn.example/a.zip?\u2026"},
        {"https://u:p@cdn.example", "https://cdn.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_for_log(c.url), c.shown) << c.url;
}

// Texts made elsewhere (the HTTP library's messages) show every address in them the same way,
// and the rest as it was.
TEST(LogAddress, EveryAddressInATextIsShownTheSameWay) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Failed to connect to 127.0.0.1 port 9: Connection refused",
         "Failed to connect to 127.0.0.1 port 9: Connection refused"},
        {"Unsupported proxy scheme for 'socks9://u:p@proxy.example'",
         "Unsupported proxy scheme for 'socks9://proxy.example'"},
        {"Could not resolve proxy: HTTP://u:secret@proxy.example:3128/?k=v",
         "Could not resolve proxy: HTTP://proxy.example:3128/?\u2026"},
        {"redirect to \"https://cdn.example/a.zip?sig=1\" refused, then https://x.example/?t=2",
         "redirect to \"https://cdn.example/a.zip?\u2026\" refused, then "
         "https://x.example/?\u2026"},
        {"https://", "https://"},
        {"a :// b", "a :// b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addresses_for_log(c.text), c.shown) << c.text;
}

} // namespace
} // namespace lumbrin::http
