// Reading multipart/byteranges bodies as a hostile server may send them: every framing fault
// refused, the data of each part taken by its announced length alone, whatever the frames.
#include "fetch/byteranges.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumbrin::fetch {
namespace {

using ::testing::HasSubstr;

const std::string type = "multipart/byteranges; boundary=XyZ";

// Builds one part with its opening boundary. The range is not checked against the data, so a test
// can announce one byte and send two. The line break after the data belongs to the framing, not to
// the part.
std::string part(std::string range, std::string data) {
    return "--XyZ\r\nContent-Type: application/zip\r\nContent-Range: bytes " + range + "\r\n\r\n" +
           data + "\r\n";
}

// What one run of the reader delivered. Ranges and data collected before a fault stay in place,
// next to the error.
struct Read {
    std::vector<std::string> ranges;
    std::string data;
    std::string error; // empty: the body was read to its closing boundary
};

// Feeds `body` in frames of `frame` bytes.
Read read(const std::string& body, std::size_t frame, const std::string& content_type = type) {
    Read out;
    auto reader = ByterangesReader::create(content_type);
    // This text lacks the word "malformed", so a refused content type cannot pass for a framing
    // fault in the tests that look for that word.
    if (!reader) {
        out.error = "no reader";
        return out;
    }
    reader->on_part = [&](const ContentRange& r) {
        out.ranges.push_back(std::to_string(r.first) + "-" + std::to_string(r.last));
        return true;
    };
    reader->on_data = [&](std::span<const char> bytes) {
        out.data.append(bytes.data(), bytes.size());
        return true;
    };
    // The last frame is cut to what is left of the body. An empty body feeds nothing and leaves
    // the verdict to finish().
    for (std::size_t at = 0; at < body.size(); at += frame) {
        auto fed = reader->feed(std::span(body).subspan(at, std::min(frame, body.size() - at)));
        if (!fed) {
            out.error = fed.error();
            return out;
        }
    }
    // Feeding cannot tell that no more bytes will come, so a body that stops inside a part or
    // before its closing boundary shows up here.
    if (auto finished = reader->finish(); !finished)
        out.error = finished.error();
    return out;
}

TEST(Byteranges, PartsAreReadByTheirLengthInAnyFraming) {
    // A boundary inside a part's data is data: the length decides.
    std::string body = part("0-10/100", "0123\r\n--XyZ") + part("50-51/100", "ab") + "--XyZ--\r\n";
    // The first part announces 0-10, which is 11 bytes: four digits, a line break of two and the
    // five of "--XyZ". Frames of one byte split every line break and boundary; 4096 hands over the
    // whole body at once.
    for (std::size_t frame : {1u, 2u, 7u, 4096u}) {
        auto got = read(body, frame);
        EXPECT_EQ(got.error, "") << frame;
        EXPECT_EQ(got.ranges, (std::vector<std::string>{"0-10", "50-51"})) << frame;
        EXPECT_EQ(got.data, "0123\r\n--XyZab") << frame;
    }
    // A line break before the first boundary, a quoted boundary, an epilogue.
    auto quoted = read("\r\n" + part("1-1/5", "x") + "--XyZ--\r\nbye", 3,
                       "Multipart/Byteranges; charset=x; boundary=\"XyZ\"");
    EXPECT_EQ(quoted.error, "");
    EXPECT_EQ(quoted.data, "x");
}

TEST(Byteranges, FramingFaultsAreRefused) {
    struct Case {
        const char* what;
        std::string body;
    };
    // Each body is meant to carry a single fault. The range 0-5/5, for instance, comes with the
    // six bytes it announces, so only its last offset, beyond the 4 that a five-byte file ends at,
    // is wrong. The endless cases bound what is accepted without a line end or after the closing
    // boundary.
    for (const auto& c : std::vector<Case>{
             {"wrong boundary", "--XyW\r\nContent-Range: bytes 0-0/5\r\n\r\nx\r\n--XyZ--"},
             {"no range", "--XyZ\r\nContent-Type: a/b\r\n\r\nx\r\n--XyZ--"},
             {"two ranges", "--XyZ\r\nContent-Range: bytes 0-0/5\r\nContent-Range: bytes "
                            "1-1/5\r\n\r\nx\r\n--XyZ--"},
             {"range backwards", "--XyZ\r\nContent-Range: bytes 4-1/5\r\n\r\nx\r\n--XyZ--"},
             {"range past its length",
              "--XyZ\r\nContent-Range: bytes 0-5/5\r\n\r\nxxxxxx\r\n--XyZ--"},
             {"range not bytes", "--XyZ\r\nContent-Range: items 0-0/5\r\n\r\nx\r\n--XyZ--"},
             {"header without colon", "--XyZ\r\nContent-Range bytes 0-0/5\r\n\r\nx\r\n--XyZ--"},
             {"data longer than the range", part("0-0/5", "xy") + "--XyZ--"},
             {"boundary glued to data", "--XyZ\r\nContent-Range: bytes 0-0/5\r\n\r\nx--XyZ--"},
             {"cut in a part", "--XyZ\r\nContent-Range: bytes 0-9/50\r\n\r\nxx"},
             {"no closing boundary", part("0-0/5", "x")},
             {"endless headers", "--XyZ\r\n" + std::string(5000, 'h')},
             {"endless epilogue", part("0-0/5", "x") + "--XyZ--" + std::string(2000, 'e')},
         }) {
        // Frames of three bytes split the seven-byte boundary line, so faults must be found across
        // calls to feed().
        auto got = read(c.body, 3);
        EXPECT_THAT(got.error, HasSubstr("malformed")) << c.what;
    }
}

TEST(Byteranges, OnlyUsableContentTypesMakeAReader) {
    for (const char* content_type :
         {"application/zip", "multipart/byteranges", "multipart/byteranges; boundary=",
          "multipart/mixed; boundary=XyZ", "multipart/byteranges; boundary=\"a\rb\""}) {
        EXPECT_FALSE(ByterangesReader::create(content_type)) << content_type;
    }
    // RFC 2046 allows a boundary of at most 70 characters; this one has 71.
    EXPECT_FALSE(
        ByterangesReader::create("multipart/byteranges; boundary=" + std::string(71, 'b')));
}

TEST(Byteranges, ContentRangesAreReadStrictly) {
    auto range = parse_content_range("bytes 10-19/100");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 10u);
    EXPECT_EQ(range->last, 19u);
    EXPECT_EQ(range->complete, 100u);
    // An asterisk means the server does not know the full length: the range is still accepted,
    // with no complete size.
    EXPECT_FALSE(parse_content_range("bytes 10-19/*")->complete);
    // Offsets count from 0, so 10-19/19 is refused because a file of 19 bytes ends at offset 18.
    for (const char* bad : {"bytes 10-19/19", "bytes 19-10/100", "bytes -1-5/10", "bytes 1-/5",
                            "bytes */100", "bytes 1-2/x", "octets 1-2/5"})
        EXPECT_FALSE(parse_content_range(bad)) << bad;
}

} // namespace
} // namespace lumbrin::fetch
