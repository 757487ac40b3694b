// Reading what the browser sent: the request head, query values, and the two callback forms.
#include "loopback/loopback.hpp"

#include <algorithm>
#include <limits>

#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "json/json.hpp"

namespace lumbrin::loopback {

namespace {

// Both bounds are inclusive and count the characters left after percent decoding, so a code of 16
// or of 128 passes while 15 and 129 are refused.
constexpr std::size_t min_handoff_length = 16;
constexpr std::size_t max_handoff_length = 128;

// Works without the locale: only a to z change, and every other byte, including those of
// multi-byte UTF-8 characters, comes back as it was.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

// One or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    // An empty string would otherwise leave the loop untouched and pass as 0, so "Content-Length:"
    // with no value would be accepted.
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic wraps silently. With value
        // 1844674407370955161 a next digit of 5 gives exactly the 64-bit maximum and passes; a 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The next line of `rest` up to a CR LF (a bare LF does not end a line); advances `rest`.
std::string_view next_line(std::string_view& rest) {
    const std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // When no CR LF is left, the whole remainder was the line and `rest` becomes empty, which ends
    // the caller's loop. The npos case is kept apart because npos + 2 would wrap round to 1.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    return line;
}

// The value of one hex digit in either case, or -1 for any other character, which percent_decode
// tests before it combines two of them.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Yields raw bytes that may not be valid UTF-8; query_param repairs them afterwards. The output is
// never longer than the input, so one reservation is enough.
std::string percent_decode(std::string_view value) {
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            // Both digits must lie inside the value: "%41" becomes "A", while "%4" and "%zz" fall
            // through and keep their "%" as a plain character.
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
                   hex_digit(value[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
            // Skips the two digits; the loop's own increment skips the "%".
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    return bytes;
}

bool is_handoff_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Compares every byte whatever the differences, so the time taken says nothing about how
// much of a guessed nonce was right.
bool same_nonce(std::string_view given, std::string_view expected) {
    // The loop below indexes `expected` by the length of `given`, so the lengths must agree first.
    if (given.size() != expected.size())
        return false;
    // Collects the differing bits of every byte pair and stays 0 only if all are equal. Being
    // volatile, it must be read and written on each pass, so the compiler cannot turn the loop
    // into an early exit.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

} // namespace

// Works on views into `head` and copies what it keeps into the result, so the caller may discard
// the buffer afterwards.
std::optional<RequestHead> parse_head(std::string_view head) {
    std::string_view rest = head;
    const std::string_view request_line = next_line(rest);

    const std::size_t first_space = request_line.find(' ');
    if (first_space == std::string_view::npos)
        return std::nullopt;
    const std::size_t second_space = request_line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos)
        return std::nullopt;
    const std::string_view method = request_line.substr(0, first_space);
    std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::string_view version = request_line.substr(second_space + 1);
    // Anything after a third space is ignored: "GET / HTTP/1.1 x" is read as version "HTTP/1.1".
    // Two spaces after the method give an empty target instead, which is refused below.
    version = version.substr(0, version.find(' '));
    if (method.empty() || target.empty() || version.size() < 5 || !version.starts_with("HTTP/"))
        return std::nullopt;

    RequestHead parsed;
    // The fragment goes before the query is looked for, so a "?" behind "#" starts no query:
    // "/callback#a?b" has path "/callback" and an empty query.
    target = target.substr(0, target.find('#'));
    if (const std::size_t question = target.find('?'); question != std::string_view::npos) {
        parsed.path = target.substr(0, question);
        parsed.query = target.substr(question + 1);
    } else {
        parsed.path = target;
    }
    parsed.method.reserve(method.size());
    for (char c : method)
        parsed.method.push_back(ascii_upper(c));

    while (!rest.empty()) {
        const std::string_view line = next_line(rest);
        if (line.empty())
            break;
        const std::size_t colon = line.find(':');
        // One header line without a colon refuses the whole head, even if its content length was
        // already read.
        if (colon == std::string_view::npos)
            return std::nullopt;
        if (!equals_ignoring_ascii_case(text::trim_white_space(line.substr(0, colon)),
                                        "content-length"))
            continue;
        const auto length = parse_decimal(text::trim_white_space(line.substr(colon + 1)));
        // Each "content-length" is checked as it comes, so a bad earlier one refuses the head even
        // when a valid one follows. The bound also limits how much body RequestReader will hold.
        if (!length || *length > max_body_length)
            return std::nullopt;
        parsed.content_length = *length;
    }
    return parsed;
}

// Keys are compared as sent, without decoding, and pairs without "=" are passed over. For
// "a&b=1=2&b=3" and key "b" the result is "1=2": the value begins after the first "=" and the
// first match wins.
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) {
            // Decoding comes before the UTF-8 repair because one character may be spread over
            // several escapes, as in "%C3%A9".
            if (pair.substr(0, eq) == key)
                return text::to_valid_utf8(percent_decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

std::expected<std::string, Rejection> parse_handoff_redirect(std::string_view query,
                                                             std::string_view expected_nonce) {
    auto handoff = query_param(query, "handoff");
    auto nonce = query_param(query, "nonce");
    if (!handoff || !nonce)
        return std::unexpected(Rejection::BadRequest);
    // Judged on the decoded code and before the nonce, so a malformed code is BadRequest whether
    // or not the nonce matches.
    if (handoff->size() < min_handoff_length || handoff->size() > max_handoff_length ||
        !std::all_of(handoff->begin(), handoff->end(), is_handoff_char))
        return std::unexpected(Rejection::BadRequest);
    if (!same_nonce(*nonce, expected_nonce))
        return std::unexpected(Rejection::Forbidden);
    return std::move(*handoff);
}

// All checks of shape come before the nonce is compared, so Forbidden is returned only for a body
// that is otherwise a complete payload.
std::expected<CallbackPayload, Rejection> parse_callback(std::string_view body,
                                                         std::string_view expected_nonce) {
    const auto bad = std::unexpected(Rejection::BadRequest);
    auto value = json::parse(body);
    if (!value)
        return bad;
    auto record =
        json::Record::open(*value, {}, json::ArrayForm::Accepted, {"session", "nonce", "player"});
    if (!record)
        return bad;
    auto session = record->string("session");
    auto nonce = record->string("nonce");
    auto player_record = record->record("player");
    if (!session || !nonce || !player_record)
        return bad;
    auto player = records::read_gate_player(*player_record);
    if (!player)
        return bad;
    // Fields that are present but empty are refused here, after the record has been read.
    if (session->empty() || player->name.empty() || player->tag.empty())
        return bad;
    if (!same_nonce(*nonce, expected_nonce))
        return std::unexpected(Rejection::Forbidden);
    return CallbackPayload{std::move(*session), std::move(*nonce), std::move(*player)};
}

} // namespace lumbrin::loopback
