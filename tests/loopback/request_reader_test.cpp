// Reading one request from the pieces in which its bytes arrive.
#include "loopback/request_reader.hpp"

#include <gtest/gtest.h>

namespace lumbrin::loopback {
namespace {

using Progress = RequestReader::Progress;

// One row of the table: the pieces go to a single reader in order. The body is compared for
// Complete alone, so the empty string in the NeedMore and Invalid rows is never checked.
struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Progress expected; // after the last piece
    std::string body;  // when Complete
};

// The fixed start is 27 bytes (24 for the request line with its CRLF, 3 for "X: "); resize pads it
// with 'p' up to the size, or would cut it if the size were smaller. No blank line is in it, so
// the reader cannot find the end of the head, even when two such strings follow each other.
std::string head_of_length(std::size_t size) {
    std::string head = "GET /callback HTTP/1.1\r\nX: ";
    head.resize(size, 'p');
    return head;
}

TEST(RequestReader, ReadsAcrossPiecesWithinTheLimits) {
    // The limit on the head is pinned from both sides: 8192 bytes without a blank line still wait
    // for more, 8193 are Invalid. The four bytes that close the head do not count, as 8192 bytes
    // plus "\r\n\r\n" complete. A declared length of 16385 is refused from the head alone, before
    // a body byte arrives.
    const std::vector<Case> cases = {
        {"whole", {"GET /callback HTTP/1.1\r\n\r\n"}, Progress::Complete, ""},
        {"blank line split 1+3", {"GET /c HTTP/1.1\r", "\n\r\n"}, Progress::Complete, ""},
        {"blank line split 3+1", {"GET /c HTTP/1.1\r\n\r", "\n"}, Progress::Complete, ""},
        {"blank line split over three",
         {"GET /c HTTP/1.1\r\n", "\r", "\n"},
         Progress::Complete,
         ""},
        {"no blank line yet", {"GET /c HTTP/1.1\r\nHost: x\r\n"}, Progress::NeedMore, ""},
        {"body in the same piece",
         {"POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
         Progress::Complete,
         "hello"},
        {"body later, past its length dropped",
         {"POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nhe", "l", "lo world"},
         Progress::Complete,
         "hello"},
        {"body short",
         {"POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nhell"},
         Progress::NeedMore,
         ""},
        {"no length, bytes after the head dropped",
         {"GET /c HTTP/1.1\r\n\r\nextra"},
         Progress::Complete,
         ""},
        {"8192 bytes without a blank line",
         {head_of_length(4096), head_of_length(4096)},
         Progress::NeedMore,
         ""},
        {"8193 bytes without a blank line", {head_of_length(8193)}, Progress::Invalid, ""},
        {"blank line right after 8192 bytes",
         {head_of_length(8192), "\r\n\r\n"},
         Progress::Complete,
         ""},
        {"head not UTF-8", {"GET /c\xff HTTP/1.1\r\n\r\n"}, Progress::Invalid, ""},
        {"head not parseable", {"GET /c\r\n\r\n"}, Progress::Invalid, ""},
        {"declared length too large",
         {"POST /c HTTP/1.1\r\nContent-Length: 16385\r\n\r\n"},
         Progress::Invalid,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestReader reader;
        Progress progress = Progress::NeedMore;
        // Each feed overwrites the result, so what is checked is the answer to the last piece, not
        // the ones on the way.
        for (const auto& piece : c.pieces)
            progress = reader.feed(piece);
        ASSERT_EQ(progress, c.expected);
        if (progress == Progress::Complete) {
            EXPECT_EQ(reader.take().body, c.body);
        }
    }
}

// Both end states are final: Complete keeps its two-byte body when more bytes come, and Invalid
// stays so even when a well-formed request follows.
TEST(RequestReader, AnEndedReadIgnoresLaterBytes) {
    RequestReader complete;
    ASSERT_EQ(complete.feed("POST /c HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"), Progress::Complete);
    EXPECT_EQ(complete.feed("more"), Progress::Complete);
    EXPECT_EQ(complete.take().body, "ok");

    RequestReader invalid;
    ASSERT_EQ(invalid.feed("GET\r\n\r\n"), Progress::Invalid);
    EXPECT_EQ(invalid.feed("GET /c HTTP/1.1\r\n\r\n"), Progress::Invalid);
}

} // namespace
} // namespace lumbrin::loopback
