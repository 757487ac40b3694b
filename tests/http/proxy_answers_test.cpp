#include "http/proxy_answers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumbrin::http {
namespace {

using namespace std::chrono_literals;
using Clock = ProxyAnswers::Clock;

TEST(HostKey, KeepsTheSchemeAndTheHostAlone) {
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"https://gate.example/manifest", "https://gate.example"},
        {"HTTPS://Gate.Example:8443/x?y#z", "https://gate.example:8443"},
        {"https://user:secret@gate.example/download", "https://gate.example"},
        {"https://a@b@gate.example/", "https://gate.example"},
        {"http://[::1]:8080/me", "http://[::1]:8080"},
        {"http://gate.example?query", "http://gate.example"},
        {"http://gate.example#top", "http://gate.example"},
        {"http://gate.example", "http://gate.example"},
        {"gate.example/manifest", ""},
        {"://gate.example/", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_key(c.url), c.key) << c.url;
}

TEST(ProxyAnswers, AnAnswerHoldsForAMinuteFromWhenItWasKept) {
    ProxyAnswers answers;
    const Clock::time_point start{};
    const ProxyAnswer proxy{ProxyAnswer::Kind::Proxy, "http://proxy.example:3128"};
    EXPECT_EQ(answers.find("https://gate.example", start), std::nullopt);

    answers.keep("https://gate.example", proxy, start);
    EXPECT_EQ(answers.find("https://gate.example", start), proxy);
    EXPECT_EQ(answers.find("https://gate.example", start + 59s), proxy);
    EXPECT_EQ(answers.find("https://gate.example", start + 1min), std::nullopt);
    // Kept per host: another host asks the script again.
    EXPECT_EQ(answers.find("https://cdn.example", start), std::nullopt);

    // A script that could not be reached is remembered too: that is the answer that costs.
    const ProxyAnswer unusable{};
    answers.keep("https://gate.example", unusable, start + 2min);
    EXPECT_EQ(answers.find("https://gate.example", start + 2min + 30s), unusable);
    answers.keep("https://gate.example", {ProxyAnswer::Kind::Direct, ""}, start + 2min + 40s);
    EXPECT_EQ(answers.find("https://gate.example", start + 2min + 45s),
              (ProxyAnswer{ProxyAnswer::Kind::Direct, ""}));
}

TEST(ProxyAnswers, KeepingAnAnswerDropsThoseThatRanOut) {
    ProxyAnswers answers;
    const Clock::time_point start{};
    const ProxyAnswer direct{ProxyAnswer::Kind::Direct, ""};
    answers.keep("https://old.example", direct, start);
    answers.keep("https://recent.example", direct, start + 30s);
    answers.keep("https://new.example", direct, start + 70s);
    EXPECT_EQ(answers.find("https://recent.example", start + 70s), direct);
    EXPECT_EQ(answers.find("https://new.example", start + 70s), direct);
    // Even a clock that went back cannot revive what was dropped.
    EXPECT_EQ(answers.find("https://old.example", start + 10s), std::nullopt);
}

} // namespace
} // namespace lumbrin::http
