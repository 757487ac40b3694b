/*
 * Checks how values are made fit to stand in one line of output. shorten cuts a value near
 * quoted_limit bytes without splitting a character, escape_controls makes control characters
 * visible, and quote does both in that order. Many cases sit right beside the byte limit or the
 * escaped ranges, so an off-by-one shows.
 */
#include "text/quote.hpp"

#include <gtest/gtest.h>

namespace lumbrin::text {
namespace {

TEST(TextQuote, ShortValuesWithoutControlsComeBackAsTheyAre) {
    // The limit counts bytes, not characters: quoted_limit - 2 letters plus the two-byte é come to
    // exactly quoted_limit and stay uncut.
    const std::string cases[] = {
        "",
        "1.4.0",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "Zu viele Anfragen — später",
        "quotes \" and backslashes \\ stay",
        std::string(quoted_limit, 'x'),
        std::string(quoted_limit - 2, 'x') + "é",
    };
    for (const auto& value : cases) {
        EXPECT_EQ(shorten(value), value);
        EXPECT_EQ(quote(value), value);
    }
}

TEST(TextQuote, LongValuesAreCutBeforeACharacter) {
    const std::string ellipsis = "\u2026";
    // Lengths are counted back from the limit. quoted_limit - 3 letters and a four-byte emoji end
    // one byte past it, so the emoji goes; with quoted_limit - 4 letters it ends exactly at the
    // limit and stays. The unfinished \xe2\x82 counts as one two-byte unit, so it is dropped whole
    // as well.
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {std::string(quoted_limit + 1, 'x'), std::string(quoted_limit, 'x') + ellipsis},
        {std::string(10 * 1024 * 1024, '7'), std::string(quoted_limit, '7') + ellipsis},
        // A two-, three- and four-byte character straddling the limit is left out whole.
        {std::string(quoted_limit - 1, 'x') + "é" + "tail",
         std::string(quoted_limit - 1, 'x') + ellipsis},
        {std::string(quoted_limit - 2, 'x') + "€" + "tail",
         std::string(quoted_limit - 2, 'x') + ellipsis},
        {std::string(quoted_limit - 1, 'x') + "😀" + "tail",
         std::string(quoted_limit - 1, 'x') + ellipsis},
        {std::string(quoted_limit - 3, 'x') + "😀" + "tail",
         std::string(quoted_limit - 3, 'x') + ellipsis},
        {std::string(quoted_limit - 4, 'x') + "😀" + "tail",
         std::string(quoted_limit - 4, 'x') + "😀" + ellipsis},
        // Stray continuation bytes are ill-formed one byte at a time, as every reader of the
        // text counts them.
        {std::string(quoted_limit + 5, '\x80'), std::string(quoted_limit, '\x80') + ellipsis},
        {std::string(quoted_limit - 1, 'x') + "\xe2\x82" + "tail",
         std::string(quoted_limit - 1, 'x') + ellipsis},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten(c.value), c.expected) << c.value.size();
        // The ellipsis comes on top of the limit: it takes three bytes in UTF-8, so a result can
        // reach quoted_limit + 3.
        EXPECT_LE(shorten(c.value).size(), quoted_limit + ellipsis.size());
    }
}

TEST(TextQuote, NothingSplitsTheLine) {
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {"abc\n", "abc\\n"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0in", 6), "nul\\0in"},
        {"\x1b[31mred", "\\u{1b}[31mred"},
        {"del\x7f", "del\\u{7f}"},
        {"next\xc2\x85line", "next\\u{85}line"},
        {"c1\xc2\x9f", "c1\\u{9f}"},
        {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},
        {"para\xe2\x80\xa9sep", "para\\u{2029}sep"},
        // Neighbours of those sequences are ordinary characters.
        {"\xc2\xa0nbsp \xe2\x80\xa6", "\xc2\xa0nbsp \xe2\x80\xa6"},
        {"\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
         "\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.value), c.expected);

    // Shortened first, then escaped: a long value full of line breaks stays bounded.
    const std::string breaks(5 * 1024 * 1024, '\n');
    // Each kept line feed becomes two characters, so the result is 2 * quoted_limit bytes plus the
    // ellipsis, not the 10 MiB that escaping first would build.
    const std::string quoted = quote(breaks);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(quoted, [] {
        std::string expected;
        for (std::size_t i = 0; i < quoted_limit; ++i)
            expected += "\\n";
        return expected + "\u2026";
    }());
}

// What a terminal would act on, one class at a time: each is shown, never obeyed.
TEST(TextEscapeControls, TerminalTextsAreShownNotObeyed) {
    // Some literals are split because a hex escape takes in every hex digit after it: \x9b
    // followed by 2J would read as \x9b2. Ill-formed bytes come out as U+FFFD (ef bf bd), one per
    // subpart: the cut e2 82 gives one, the surrogate ed a0 80 three.
    struct Case {
        const char* what;
        std::string value;
        std::string expected;
    } cases[] = {
        {"clear screen", "\x1b[2J", "\\u{1b}[2J"},
        {"window title", "\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},
        {"backspace over text",
         "paid\b\b\b\b"
         "free",
         "paid\\u{8}\\u{8}\\u{8}\\u{8}free"},
        {"line break", "a\nb\r", "a\\nb\\r"},
        {"DEL", "x\x7f", "x\\u{7f}"},
        {"C1 escape sequence start",
         "\xc2\x9b"
         "2J",
         "\\u{9b}2J"},
        {"C1 next line",
         "a\xc2\x85"
         "b",
         "a\\u{85}b"},
        {"right-to-left override",
         "abc\xe2\x80\xae"
         "exe.txt",
         "abc\\u{202e}exe.txt"},
        {"left-to-right embedding", "\xe2\x80\xaa", "\\u{202a}"},
        {"pop directional formatting", "\xe2\x80\xac", "\\u{202c}"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"cut sequence", "\xe2\x82", "\xef\xbf\xbd"},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"ordinary text", "Ana#0001 — Größe 😀", "Ana#0001 — Größe 😀"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.value), c.expected) << c.what;
        // The values fit within quoted_limit, so quote cuts nothing and must agree with
        // escape_controls.
        EXPECT_EQ(quote(c.value), c.expected) << c.what;
    }
    // Not bounded: a whole changelog line is shown whole.
    EXPECT_EQ(escape_controls(std::string(10 * quoted_limit, 'x')),
              std::string(10 * quoted_limit, 'x'));
}

} // namespace
} // namespace lumbrin::text
