// The pure pieces of the listener: request heads, query values, the two callback forms.
#include "loopback/loopback.hpp"

#include <gtest/gtest.h>

namespace lumbrin::loopback {
namespace {

// Mismatches are made from this value by changing its letter or adding one more, covering both
// equal and unequal length.
const std::string nonce(32, 'a');

// The method comes back in upper case, while the path keeps its case and its escapes: /%41 is not
// turned into /A. Everything from the # on is dropped, even a later question mark. A missing query
// gives an empty string and a missing Content-Length gives 0.
TEST(ParseHead, ReadsMethodPathQueryAndLength) {
    struct Case {
        std::string head;
        RequestHead expected;
    };
    // Header names match in any case and with white space around them, and leading zeros are
    // allowed, so 0007 is 7. When the length is given twice the last one counts: 5 and then 9
    // gives 9.
    const std::vector<Case> cases = {
        {"GET /callback?a=1 HTTP/1.1", {"GET", "/callback", "a=1", 0}},
        {"get /callback HTTP/1.1\r\nHost: x", {"GET", "/callback", "", 0}},
        {"PoSt /Callback/ HTTP/1.0", {"POST", "/Callback/", "", 0}},
        {"GET /callback?h=1&n=2#frag?x=y HTTP/1.1", {"GET", "/callback", "h=1&n=2", 0}},
        {"GET /callback#frag HTTP/1.1", {"GET", "/callback", "", 0}},
        {"GET /%41?q HTTP/1.1 and more words", {"GET", "/%41", "q", 0}},
        {"POST /c HTTP/1.1\r\nContent-Length: 12", {"POST", "/c", "", 12}},
        {"POST /c HTTP/1.1\r\n  CONTENT-length  :\t 16384 ", {"POST", "/c", "", 16384}},
        {"POST /c HTTP/1.1\r\ncontent-length: 0007", {"POST", "/c", "", 7}},
        {"POST /c HTTP/1.1\r\ncontent-length: 5\r\nX: y\r\ncontent-length: 9",
         {"POST", "/c", "", 9}},
        {"POST /c HTTP/1.1\r\nX-Other: no:colon:trouble\r\nOrigin: evil", {"POST", "/c", "", 0}},
        // A bare line feed does not end a line: all of it belongs to the version piece.
        {"GET /c HTTP/1.1\nContent-Length 5", {"GET", "/c", "", 0}},
        // Lines after an empty line are not headers.
        {"GET /c HTTP/1.1\r\n\r\nnot a header", {"GET", "/c", "", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        auto parsed = parse_head(c.head);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(ParseHead, RefusesMalformedHeads) {
    // The pieces are split at single spaces, so a leading or doubled space leaves an empty method
    // or target, which is refused. HTTP/ must be in capitals and include the slash. A length must
    // be plain digits up to 16384; 18446744073709551616 is 2 to the 64th and must not wrap round
    // to 0. Every length line is checked, so a bad second one refuses the head although the first
    // was good.
    const std::vector<std::string> heads = {
        "",
        "GET /callback",
        "GET /callback HTTP/1.1\r\nHost x",
        " /callback HTTP/1.1",
        "GET  HTTP/1.1",
        "GET /callback HTTP",
        "GET /callback FTP/1.1",
        "GET /callback http/1.1",
        "POST /c HTTP/1.1\r\nContent-Length:",
        "POST /c HTTP/1.1\r\nContent-Length: +5",
        "POST /c HTTP/1.1\r\nContent-Length: -1",
        "POST /c HTTP/1.1\r\nContent-Length: 16385",
        "POST /c HTTP/1.1\r\nContent-Length: 1 2",
        "POST /c HTTP/1.1\r\nContent-Length: 0x10",
        "POST /c HTTP/1.1\r\nContent-Length: 18446744073709551616",
        "POST /c HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 99999",
    };
    for (const auto& head : heads) {
        SCOPED_TRACE(head);
        EXPECT_EQ(parse_head(head), std::nullopt);
    }
}

TEST(QueryParam, DecodesTheFirstMatchingPair) {
    struct Case {
        std::string query;
        std::string key;
        // nullopt means that no pair had this key; an empty string means that the key was there
        // with an empty value.
        std::optional<std::string> expected;
    };
    // Keys are compared as written, before decoding and with case, so n%6Fnce is not nonce, and a
    // key without an equals sign is passed over. In values a plus becomes a space and a broken
    // escape stays as it is: in %%41 the first percent sign is kept and %41 becomes A. The decoded
    // bytes are then read as UTF-8 with U+FFFD for what is invalid: one for the cut-off E2 82,
    // three for the encoded surrogate ED A0 80.
    const std::vector<Case> cases = {
        {"a=1&b=2", "b", "2"},
        {"a=1&a=2", "a", "1"},
        {"nonce&nonce=real", "nonce", "real"},
        {"Nonce=upper&nonce=lower", "nonce", "lower"},
        {"n%6Fnce=encoded-key", "nonce", std::nullopt},
        {"a=x+y%20z", "a", "x y z"},
        {"a=%2d%2D", "a", "--"},
        {"a=%zz%4", "a", "%zz%4"},
        {"a=100%", "a", "100%"},
        {"a=%%41", "a", "%A"},
        {"a=b=c", "a", "b=c"},
        {"a=", "a", ""},
        {"=x&a=1", "a", "1"},
        {"a=%C3%A9", "a", "\u00e9"},
        {"a=%FFok", "a", "\uFFFDok"},
        {"a=%E2%82", "a", "\uFFFD"},
        {"a=%E2%82%AC", "a", "\u20AC"},
        {"a=%ED%A0%80", "a", "\uFFFD\uFFFD\uFFFD"},
        {"", "a", std::nullopt},
        {"b=1", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " / " + c.key);
        EXPECT_EQ(query_param(c.query, c.key), c.expected);
    }
}

TEST(ParseHandoffRedirect, ChecksPresenceThenCodeThenNonce) {
    const std::string code16(16, 'k');
    struct Case {
        std::string query;
        std::expected<std::string, Rejection> expected;
    };
    const auto bad = std::unexpected(Rejection::BadRequest);
    const auto forbidden = std::unexpected(Rejection::Forbidden);
    // The code is decoded before its characters are checked, so %2D passes as a hyphen, while a
    // plus has become a space and is refused. A code of 15 characters with a wrong nonce is a bad
    // request, since the nonce is compared last. A missing nonce is a bad request too, but an
    // empty one is present and does not match, so it is forbidden.
    const std::vector<Case> cases = {
        {"handoff=" + code16 + "&nonce=" + nonce, code16},
        {"nonce=" + nonce + "&handoff=AZaz09-_" + code16, "AZaz09-_" + code16},
        {"handoff=" + std::string(128, 'x') + "&nonce=" + nonce, std::string(128, 'x')},
        {"handoff=abc%2Ddefghijklmnop&nonce=" + nonce, "abc-defghijklmnop"},
        {"handoff=" + code16 + "&nonce&nonce=" + nonce, code16},
        {"handoff=" + std::string(15, 'k') + "&nonce=" + nonce, bad},
        {"handoff=" + std::string(129, 'k') + "&nonce=" + nonce, bad},
        {"handoff=abcdefgh.ijklmnop&nonce=" + nonce, bad},
        {"handoff=abcdefgh%zzijklmnop&nonce=" + nonce, bad},
        {"handoff=abcdefgh+ijklmnop&nonce=" + nonce, bad},
        {"nonce=" + nonce, bad},
        {"handoff=" + code16, bad},
        {"handoff=" + std::string(15, 'k') + "&nonce=wrong", bad},
        {"handoff=" + code16 + "&nonce=" + std::string(32, 'b'), forbidden},
        {"handoff=" + code16 + "&nonce=" + nonce + "a", forbidden},
        {"handoff=" + code16 + "&nonce=", forbidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(parse_handoff_redirect(c.query, nonce), c.expected);
    }
}

// Leaves out has_invite, so callers see its default. The arguments are not escaped and must be
// free of quotes and backslashes.
std::string payload_json(std::string_view session, std::string_view nonce_value,
                         std::string_view tag = "0001") {
    return R"({"session":")" + std::string(session) + R"(","nonce":")" + std::string(nonce_value) +
           R"(","player":{"discord_id":"42","name":"Ana","tag":")" + std::string(tag) + R"("}})";
}

TEST(ParseCallback, AcceptsObjectAndArrayForms) {
    // The false at the end is the value has_invite takes when the body does not mention it.
    const CallbackPayload expected{"tok", nonce, {"42", "Ana", "0001", false}};
    EXPECT_EQ(parse_callback(payload_json("tok", nonce), nonce), expected);
    EXPECT_EQ(parse_callback(" \n" + payload_json("tok", nonce) + " \r\n\t", nonce), expected);
    // The array form goes by position: session, nonce, player. The player itself stays an object.
    EXPECT_EQ(parse_callback(R"(["tok",")" + nonce +
                                 R"(",{"discord_id":"42","name":"Ana","tag":"0001"}])",
                             nonce),
              expected);
    // Unknown keys are ignored at both levels, and an empty discord_id is accepted, unlike an
    // empty name or tag.
    auto extra = parse_callback(
        R"({"extra":[1,{"x":null}],"session":"tok","nonce":")" + nonce +
            R"(","player":{"discord_id":"","name":"Ana","tag":"7","has_invite":true,"more":1}})",
        nonce);
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->player, (records::GatePlayer{"", "Ana", "7", true}));
    // Emptiness is all the listener tests; the sign-in refuses a blank session itself.
    EXPECT_TRUE(parse_callback(payload_json("   ", nonce), nonce).has_value());
}

TEST(ParseCallback, RefusesBodiesThatAreNotAPayload) {
    // Known keys may not repeat, even with equal values, and nothing but white space may follow
    // the one JSON value. The array needs exactly three elements, and a player written as an array
    // is refused. The byte 0xFF is never valid in UTF-8, so that body fails as a whole.
    const std::vector<std::string> bodies = {
        "",
        "   ",
        payload_json("tok", nonce) + "x",
        payload_json("tok", nonce) + payload_json("tok", nonce),
        payload_json("", nonce),
        payload_json("tok", nonce, ""),
        R"({"session":"tok","nonce":")" + nonce + R"("})",
        R"({"session":"tok","nonce":")" + nonce + R"(","player":null})",
        R"({"session":"tok","session":"tok","nonce":")" + nonce +
            R"(","player":{"discord_id":"42","name":"Ana","tag":"1"}})",
        R"({"session":"tok","nonce":")" + nonce +
            R"(","player":{"discord_id":"42","name":"Ana","name":"Bo","tag":"1"}})",
        R"({"session":"tok","nonce":")" + nonce +
            R"(","player":{"discord_id":"42","name":"","tag":"1"}})",
        R"({"session":1,"nonce":")" + nonce +
            R"(","player":{"discord_id":"42","name":"Ana","tag":"1"}})",
        R"(["tok",")" + nonce + R"("])",
        R"(["tok",")" + nonce + R"(",{"discord_id":"42","name":"Ana","tag":"1"},4])",
        R"(["tok",")" + nonce + R"(",["42","Ana","1"]])",
        R"("just a string")",
        "{\"session\":\"t\xff\",\"nonce\":\"" + nonce +
            R"(","player":{"discord_id":"42","name":"Ana","tag":"1"}})",
        // Refused as malformed before the nonce is looked at.
        payload_json("tok", "wrong", ""),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(parse_callback(body, nonce), std::unexpected(Rejection::BadRequest));
    }
}

TEST(ParseCallback, RefusesAnotherNonce) {
    // The longer value begins with the right nonce, so comparing a prefix would wrongly accept it.
    // An empty nonce is still well formed and gets Forbidden, whereas an empty session is a bad
    // request.
    for (const std::string& other : {std::string(32, 'b'), nonce + "a", std::string()}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(parse_callback(payload_json("tok", other), nonce),
                  std::unexpected(Rejection::Forbidden));
    }
}

TEST(SanitizeOrigin, KeepsOnlyAPlainToken) {
    const std::string longest(256, 'o');
    // Accepted characters include both ends of visible ASCII, ! and ~, and 256 is the longest
    // length kept. A comma, semicolon, white space or non-ASCII byte turns the whole value into
    // null; nothing is trimmed or cut. A line break kept here would start a new header line in the
    // response.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://gate.example", "https://gate.example"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {longest, longest},
        {"!~", "!~"},
        {longest + "o", "null"},
        {"", "null"},
        {"https://a https://b", "null"},
        {"https://a,https://b", "null"},
        {"https://a;x", "null"},
        {"https://a\r\nX-Injected: 1", "null"},
        {"https://g\u00e4te.example", "null"},
        {"https://a\t", "null"},
    };
    for (const auto& [origin, expected] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(sanitize_origin(origin), expected);
    }
}

TEST(LoopbackError, RendersItsTwoTexts) {
    EXPECT_EQ(LoopbackError::timed_out().text(),
              "sign-in timed out — the browser never came back. Try again.");
    // The words after the colon are the error code's own message, so this expectation depends on
    // the wording of the system's C library.
    EXPECT_EQ(LoopbackError::bind_failed(std::make_error_code(std::errc::address_in_use)).text(),
              "could not open a local port for the sign-in callback: Address already in use");
}

} // namespace
} // namespace lumbrin::loopback
