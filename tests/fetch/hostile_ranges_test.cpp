// A file host that answers byte ranges with something else than asked, over real HTTP from the
// local gate: what a single range (repair's) and a batch of ranges (the patch's) make of each
// answer. The framing of multipart bodies has its own table (byteranges_test.cpp);
// here every part is well framed and says the wrong thing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fetch/range_fetcher.hpp"
#include "support/gate.hpp"

namespace lumbrin::fetch {
namespace {

using ::testing::HasSubstr;

// The size the fetchers are told to expect. A range is taken only when the total after the slash
// in Content-Range is this same number, which is why the cases with 101, with * and with no total
// are refused.
constexpr std::uint64_t file_size = 100;
const std::string path = "/files/Lumbrin-2.0.0.zip";

// The file's bytes: "0123456789" ten times, so that every range names its own offset.
std::string bytes(std::uint64_t first, std::uint64_t length) {
    // The digit is the offset modulo 10 and the end is exclusive: bytes(10, 5) covers offsets 10
    // to 14 and gives "01234". Ranges a multiple of ten apart read the same, so bytes(50, 5) is
    // "01234" too, and there it is the Content-Range header that tells one from the other.
    std::string out;
    for (auto at = first; at < first + length; ++at)
        out.push_back(static_cast<char>('0' + at % 10));
    return out;
}

// A header list with one entry, to be passed to test::reply. The "no Content-Range" case is the
// same reply with this argument left out.
std::vector<std::pair<std::string, std::string>> content_range(std::string value) {
    return {{"Content-Range", std::move(value)}};
}

// Every case asks for offsets 10 to 19 of the same path and differs only in the canned answer.
TEST(HostileRanges, ASingleRangeIsTakenOnlyAsAsked) {
    auto gate = test::start_gate();
    const std::string asked = "the server did not send the part of the archive that was asked for";
    // The two totals and offsets past 64 bits are chosen to look right if they wrapped:
    // 18446744073709551716 is 2^64 + 100, which would wrap to the expected size 100, and
    // 18446744073709551626 is 2^64 + 10, which would wrap to the first byte asked for.
    struct Case {
        const char* what;
        devgate::Reply reply;
        std::string error; // empty: the range arrives
        // True where the callback may have had bytes before the error was known: with nine bytes
        // instead of ten, the shortfall shows only at the end. It is read for failing cases alone,
        // since a case that succeeds continues before the check.
        bool bytes_used = false;
    } cases[] = {
        {"the range asked for",
         test::reply(206, bytes(10, 10), "application/zip", content_range("bytes 10-19/100")), "",
         true},
        {"the whole file", test::reply(200, bytes(0, 100), "application/zip"), asked},
        {"no Content-Range", test::reply(206, bytes(10, 10), "application/zip"), asked},
        {"another range",
         test::reply(206, bytes(11, 10), "application/zip", content_range("bytes 11-20/100")),
         asked},
        {"an unknown length",
         test::reply(206, bytes(10, 10), "application/zip", content_range("bytes 10-19/*")), asked},
        {"another length",
         test::reply(206, bytes(10, 10), "application/zip", content_range("bytes 10-19/101")),
         asked},
        {"no length",
         test::reply(206, bytes(10, 10), "application/zip", content_range("bytes 10-19")), asked},
        {"a length past 64 bits",
         test::reply(206, bytes(10, 10), "application/zip",
                     content_range("bytes 10-19/18446744073709551716")),
         asked},
        {"a first byte past 64 bits",
         test::reply(206, bytes(10, 10), "application/zip",
                     content_range("bytes 18446744073709551626-19/100")),
         asked},
        {"the range as a multipart body",
         test::reply(206,
                     "--XyZ\r\nContent-Range: bytes 10-19/100\r\n\r\n" + bytes(10, 10) +
                         "\r\n--XyZ--\r\n",
                     "multipart/byteranges; boundary=XyZ"),
         asked},
        {"more than the range",
         test::reply(206, bytes(10, 11), "application/zip", content_range("bytes 10-19/100")),
         "the server sent more than the part asked for"},
        {"less than the range",
         test::reply(206, bytes(10, 9), "application/zip", content_range("bytes 10-19/100")),
         "the server sent less than the part asked for", true},
        {"not satisfiable", test::reply(416, "", "application/zip", content_range("bytes */100")),
         "416"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gate->set_reply(path, c.reply);
        std::string received;
        // A new fetcher for each case, so that nothing it learned from one answer carries into the
        // next.
        RangeFetcher fetcher(gate->url() + path, file_size);
        auto fetched = fetcher.fetch(ByteRange{10, 10},
                                     [&](std::span<const char> frame) -> disk::Result<void> {
                                         // The body may come in several frames, so they are
                                         // appended; the span is only a view and its bytes are
                                         // copied here.
                                         received.append(frame.data(), frame.size());
                                         return {};
                                     });
        if (c.error.empty()) {
            // The error text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(fetched.has_value()) << fetched.error().text();
            EXPECT_EQ(received, bytes(10, 10));
            continue;
        }
        // The lines below need an error to read. ASSERT leaves the whole test, so the cases after
        // a wrongly accepted answer do not run.
        ASSERT_FALSE(fetched.has_value());
        EXPECT_EQ(fetched.error().kind(), disk::InstallError::Kind::Download);
        EXPECT_THAT(fetched.error().text(), HasSubstr(c.error));
        // Refused from its headers, an answer gives the caller no byte at all.
        if (!c.bytes_used) {
            EXPECT_EQ(received, "");
        }
    }
}

// One part with its delimiter line, headers and the CRLF that must precede the next delimiter. The
// last byte is inclusive, so part(10, 5) says "bytes 10-14/100"; length must be at least 1. The
// total is a string so that it can also be "*" or a number too large for 64 bits.
std::string part(std::uint64_t first, std::uint64_t length, std::string total = "100") {
    return "--XyZ\r\nContent-Type: application/zip\r\nContent-Range: bytes " +
           std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + total +
           "\r\n\r\n" + bytes(first, length) + "\r\n";
}

// Adds the closing delimiter and declares the boundary, which must be the same XyZ that part()
// writes.
devgate::Reply multipart(std::string parts) {
    return test::reply(206, parts + "--XyZ--\r\n", "multipart/byteranges; boundary=XyZ");
}

// The first part must be the first range asked for and the second part the second; correct ranges
// in the wrong order are refused like foreign ones.
TEST(HostileRanges, EachPartOfABatchMustBeTheRangeAskedInItsPlace) {
    auto gate = test::start_gate();
    const std::string another = "the server sent another part of the archive than asked";
    struct Case {
        const char* what;
        devgate::Reply reply;
        std::string error; // empty: both ranges arrive
    } cases[] = {
        {"both ranges in order", multipart(part(10, 5) + part(50, 5)), ""},
        {"the ranges the other way round", multipart(part(50, 5) + part(10, 5)), another},
        {"a range not asked for", multipart(part(10, 5) + part(51, 5)), another},
        {"a range cut short", multipart(part(10, 5) + part(50, 4)), another},
        {"a part of another length", multipart(part(10, 5) + part(50, 5, "101")), another},
        {"a part of unknown length", multipart(part(10, 5) + part(50, 5, "*")), another},
        {"a part past 64 bits", multipart(part(10, 5) + part(50, 5, "18446744073709551716")),
         "malformed"},
        {"one range twice", multipart(part(10, 5) + part(10, 5)), another},
        {"a third part", multipart(part(10, 5) + part(50, 5) + part(60, 5)), another},
        {"one range missing", multipart(part(10, 5)),
         "the server's answer ended before every range asked for"},
    };
    // The total 2^64 + 100 would wrap to 100 and pass; it is expected to fail as malformed, not as
    // another part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gate->set_reply(path, c.reply);
        RangeFetcher fetcher(gate->url() + path, file_size);
        // Not checked for refused answers: apart from the swapped order, the first part is right
        // in every case and may have been handed over before the error.
        std::string received;
        auto fetched = fetcher.fetch(
            {{10, 5}, {50, 5}},
            [&](std::uint64_t offset, std::span<const char> frame) -> disk::Result<void> {
                // The offset is a position in the file, not in the body, so a frame can be checked
                // by itself wherever a part is split. This also holds for the frames of answers
                // that are refused later.
                EXPECT_EQ(std::string(frame.data(), frame.size()), bytes(offset, frame.size()));
                received.append(frame.data(), frame.size());
                return {};
            });
        if (c.error.empty()) {
            EXPECT_TRUE(fetched.has_value()) << fetched.error().text();
            EXPECT_TRUE(fetcher.multipart());
            // One string shows that both ranges came once, in order, and without any multipart
            // framing: "0123401234".
            EXPECT_EQ(received, bytes(10, 5) + bytes(50, 5));
            continue;
        }
        ASSERT_FALSE(fetched.has_value());
        EXPECT_EQ(fetched.error().kind(), disk::InstallError::Kind::Download);
        EXPECT_THAT(fetched.error().text(), HasSubstr(c.error));
    }
}

} // namespace
} // namespace lumbrin::fetch
