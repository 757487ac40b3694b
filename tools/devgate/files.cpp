// How bodies reach the client, faults included: the archives under /files/ (ranges, validators,
// the queued faults, the chosen delivery) and the replies forced onto a path.
#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "devgate/routes.hpp"

namespace lumbrin::devgate {

namespace {

// The most that one provider call reads or sends of an archive or a chunked forced body. The read
// buffers are allocated with exactly this size, so each pread length must stay clamped to it.
constexpr std::size_t file_piece = 1024 * 1024;

// The validators the file is served with, per the current FileServing.
std::pair<std::string, std::string> validators(const FileServing& serving, const Build& build) {
    // A validator that is switched off stays an empty string; serve_file then sends no such header
    // and never matches If-Range against it.
    std::string etag;
    std::string last_modified;
    if (serving.etag) {
        // The quotes are part of the value, as HTTP writes entity tags, so an If-Range header can
        // be compared with it as plain text. Generation 2 turns the digest "0123456789abcdef..."
        // into "0123456789abcdef-2" inside quotes.
        etag = "\"" + build.sha256.substr(0, 16) + "-" + std::to_string(serving.generation) + "\"";
    }
    if (serving.last_modified) {
        // 2026-01-01 00:00:00 UTC plus the generation in seconds.
        std::time_t when = 1767225600 + static_cast<std::time_t>(serving.generation);
        // gmtime_r fills a local struct, where plain gmtime would share one static result between
        // the server's threads. Generation 5 gives a time ending in 00:00:05 GMT.
        std::tm utc{};
        ::gmtime_r(&when, &utc);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        last_modified = text;
    }
    return {etag, last_modified};
}

// One range of the file, its end one past its last byte.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Accepts only text that is a decimal number from start to end. Empty text, a sign, a space,
// trailing characters and a value beyond 64 bits all give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || stop != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The ranges of "Range: bytes=N-M, N-, -N, ..." over a file of `size` bytes, clipped to it, in
// the order asked; those that start past the end are dropped (none left: 416). Nothing for a
// value that does not parse, which is then ignored as servers may.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view value, std::uint64_t size) {
    static constexpr std::string_view unit = "bytes=";
    if (!value.starts_with(unit)) {
        return std::nullopt;
    }
    value.remove_prefix(unit.size());
    std::vector<ByteRange> ranges;
    while (true) {
        // Without a further comma this is npos, and substr then takes the rest of the value as the
        // last range.
        auto comma = value.find(',');
        std::string_view spec = value.substr(0, comma);
        while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) {
            spec.remove_prefix(1);
        }
        while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) {
            spec.remove_suffix(1);
        }
        auto dash = spec.find('-');
        if (dash == std::string_view::npos) {
            // An empty entry, as after the trailing comma of "bytes=0-9,", has no dash either and
            // so rejects the whole header.
            return std::nullopt;
        }
        auto first = number(spec.substr(0, dash));
        auto last = number(spec.substr(dash + 1));
        if (dash == 0) {
            // The last N bytes.
            if (!last || *last == 0) {
                return std::nullopt;
            }
            // The min keeps the subtraction from wrapping when more is asked than the file holds:
            // over 1000 bytes, "-200" becomes 800 to 1000 and "-5000" becomes 0 to 1000.
            ranges.push_back({size - std::min(size, *last), size});
        } else if (!first || (dash + 1 < spec.size() && (!last || *last < *first))) {
            // One malformed range spoils the whole header, good ranges included: "500-400" and
            // "500-x" end here. "500-" passes, because nothing follows its dash and a missing last
            // number then means the end of the file.
            return std::nullopt;
        } else if (*first < size) {
            // The header's last byte is inclusive while ByteRange ends one past it, hence the +1.
            // Over 1000 bytes, "0-99" becomes 0 to 100 and "900-5000" is clipped to 900 to 1000.
            ranges.push_back({*first, last ? std::min(*last + 1, size) : size});
        }
        if (comma == std::string_view::npos) {
            return ranges;
        }
        value.remove_prefix(comma + 1);
    }
}

// Turns the exclusive end back into the inclusive last byte the header wants: 0 to 100 of 1000
// gives "bytes 0-99/1000". The range must hold at least one byte, or end - 1 would be wrong.
std::string content_range(ByteRange range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.end - 1) + "/" +
           std::to_string(size);
}

// A multipart/byteranges body: framing text and file ranges one after another.
struct Piece {
    // The provider tells the two kinds of piece apart by whether this is empty, so a piece carries
    // either text or a range, not both.
    std::string text; // sent when `range` is empty
    ByteRange range;
};

// Lays out the whole body as a list of pieces first, because the total length has to be known
// before the first byte leaves. The provider then translates each body offset back into a piece.
// It runs after this function has returned, so it shares ownership of the open file, the buffer
// and the pieces.
void serve_multipart(DevGate::State& state, httplib::Response& res, std::shared_ptr<int> file,
                     const std::vector<ByteRange>& ranges, std::uint64_t size) {
    static const std::string boundary = "devgate-byteranges-7d1c";
    auto pieces = std::make_shared<std::vector<Piece>>();
    std::uint64_t length = 0;
    for (const auto& range : ranges) {
        // The line break before a boundary belongs to the boundary and not to the part above it,
        // so the first one, with no part above, goes without.
        std::string head =
            (pieces->empty() ? "--" : "\r\n--") + boundary +
            "\r\nContent-Type: application/zip\r\nContent-Range: " + content_range(range, size) +
            "\r\n\r\n";
        // This sum becomes the Content-Length and must match what the pieces yield to the byte;
        // any change to the framing text has to pass through it.
        length += head.size() + (range.end - range.first);
        pieces->push_back({std::move(head), {}});
        pieces->push_back({{}, range});
    }
    pieces->push_back({"\r\n--" + boundary + "--\r\n", {}});
    length += pieces->back().text.size();
    res.status = 206;
    auto buffer = std::shared_ptr<char[]>(new char[file_piece]);
    res.set_content_provider(
        length, "multipart/byteranges; boundary=" + boundary,
        [&state, file, buffer, pieces](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Each call finds its piece again from the start, so no position is kept between
            // calls. With a 100-byte head before the file range 500 to 600, body offset 120 skips
            // the head, leaves 20 and reads from file offset 520.
            std::uint64_t at = 0;
            for (const auto& piece : *pieces) {
                std::uint64_t piece_length =
                    piece.text.empty() ? piece.range.end - piece.range.first : piece.text.size();
                if (offset >= at + piece_length) {
                    at += piece_length;
                    continue;
                }
                std::uint64_t into = offset - at;
                if (!piece.text.empty()) {
                    // Framing goes out without pace() and without being counted, since the send
                    // rate and bytes_sent concern file bytes alone.
                    return sink.write(piece.text.data() + into,
                                      static_cast<std::size_t>(piece_length - into));
                }
                // pread takes its own offset and leaves the descriptor's position alone, so a
                // piece can be read without a seek before it.
                ssize_t n = ::pread(*file, buffer.get(),
                                    std::min<std::uint64_t>(piece_length - into, file_piece),
                                    static_cast<off_t>(piece.range.first + into));
                // A read that yields nothing, for instance because the file got shorter, ends the
                // reply instead of looping. Pacing comes before the write so that the wait
                // precedes the bytes, and the counter below moves only once the write has
                // succeeded.
                if (n <= 0 || !state.pace(static_cast<std::uint64_t>(n)) ||
                    !sink.write(buffer.get(), static_cast<std::size_t>(n))) {
                    return false;
                }
                state.bytes_sent += static_cast<std::uint64_t>(n);
                return true;
            }
            return false;
        });
}

void serve_file(DevGate::State& state, const httplib::Request& req, httplib::Response& res,
                const Build& build) {
    // The gate decides about ranges itself (it can be told to ignore them), so the
    // library must not apply them a second time to the body.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::optional<FileFault> fault;
    // The fault is taken before the file is opened, so a request that then ends in 404 or 500 has
    // used it up all the same.
    if (!state.file_faults.empty()) {
        fault = state.file_faults.front();
        state.file_faults.erase(state.file_faults.begin());
    }
    if (fault && fault->kind == FileFault::Kind::Status) {
        if (fault->retry_after) {
            res.set_header("Retry-After", *fault->retry_after);
        }
        reply_error(res, fault->status, "the archive cannot be served now");
        return;
    }
    int fd = ::open(build.zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reply_error(res, 404, "no such file");
        return;
    }
    // The providers hold copies of this pointer, so the descriptor stays open until the last of
    // them is gone; the early returns below close it the same way.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(build.zip, ec);
    if (ec) {
        reply_error(res, 500, "cannot read the file");
        return;
    }
    const Delivery delivery = state.file_delivery;
    // Computed before the generation may rise below, so the request that triggers a replacement
    // still gets the old validators. With replace_after at 2, the first two requests see the old
    // generation and the third sees the new one; the counter then rests at 0 and nothing more
    // changes.
    auto [etag, last_modified] = validators(state.file_serving, build);
    if (!etag.empty()) {
        res.set_header("ETag", etag);
    }
    if (!last_modified.empty()) {
        res.set_header("Last-Modified", last_modified);
    }
    ++state.file_requests;
    if (state.file_serving.replace_after > 0 && --state.file_serving.replace_after == 0) {
        ++state.file_serving.generation;
    }
    static const std::string zip_type = "application/zip";
    std::uint64_t first = 0;
    std::uint64_t end = size; // one past the last byte sent
    res.status = 200;
    // Chunked delivery leaves Range aside and sends the whole file with 200.
    if (state.file_serving.ranges && delivery != Delivery::Chunked && req.has_header("Range")) {
        auto ranges = parse_ranges(req.get_header_value("Range"), size);
        std::string if_range = req.get_header_value("If-Range");
        // Without If-Range the range is honoured; otherwise the value must equal a validator of
        // this very reply. On a mismatch the code falls through to 200 with the whole file, so a
        // client cannot join halves of two different generations.
        bool same_file = if_range.empty() || (!etag.empty() && if_range == etag) ||
                         (!last_modified.empty() && if_range == last_modified);
        if (ranges && same_file) {
            if (ranges->empty()) {
                res.status = 416;
                // The form with "*" names no range and tells the client the real size, from which
                // it can choose a new one.
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            bool several = ranges->size() > 1;
            // Counted before whole_as_one_part folds the ranges into one, so the counter reflects
            // the request and not the shape of the answer.
            state.multi_range_requests += several ? 1 : 0;
            if (state.file_serving.whole_as_one_part) {
                ranges = std::vector<ByteRange>{{0, size}};
                several = false;
            }
            using MultiRange = FileServing::MultiRange;
            if (several && state.file_serving.multi_range == MultiRange::Multipart) {
                serve_multipart(state, res, file, *ranges, size);
                return;
            }
            // With several ranges and MultiRange::Whole neither branch applies, and the defaults
            // of status 200 and the full file stand.
            if (!several || state.file_serving.multi_range == MultiRange::FirstOnly) {
                first = ranges->front().first;
                end = ranges->front().end;
                res.status = 206;
                res.set_header("Content-Range", content_range(ranges->front(), size));
            }
        }
    }
    // Where the body stops early, as a file offset, and whether it then stalls.
    std::optional<std::uint64_t> stop_at;
    bool stall_there = false;
    if (fault) {
        // A queued fault takes precedence over the delivery mode. Its offset counts from the start
        // of the file, not of the body: a cut at 700 in a reply for 500 to 1000 lets 200 bytes
        // through.
        stop_at = fault->at;
        stall_there = fault->kind == FileFault::Kind::Stall;
    } else if (delivery == Delivery::CutOffHalfway || delivery == Delivery::StallHalfway) {
        // Half of what this reply covers, not of the file: a range from 500 to 1000 stops at 750.
        stop_at = first + (end - first) / 2;
        stall_there = delivery == Delivery::StallHalfway;
    }
    // One buffer per reply, reused for every piece (and never zero-filled).
    auto buffer = std::shared_ptr<char[]>(new char[file_piece]);
    // Sends at most one piece and returns; the library calls the provider again with a higher
    // offset for the rest. Both deliveries below share it, and the copied pointers keep file and
    // buffer alive as long as they need them.
    auto read_at = [&state, file, buffer](std::uint64_t offset, std::uint64_t length,
                                          httplib::DataSink& sink) -> bool {
        ssize_t n = ::pread(*file, buffer.get(), std::min<std::uint64_t>(length, file_piece),
                            static_cast<off_t>(offset));
        if (n <= 0 || !state.pace(static_cast<std::uint64_t>(n)) ||
            !sink.write(buffer.get(), static_cast<std::size_t>(n))) {
            return false;
        }
        state.bytes_sent += static_cast<std::uint64_t>(n);
        return true;
    };
    if (delivery == Delivery::Chunked) {
        res.set_chunked_content_provider(
            zip_type, [read_at, size](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= size) {
                    // With no Content-Length, only done() tells the client that the body is
                    // complete.
                    sink.done();
                    return true;
                }
                return read_at(offset, size - offset, sink);
            });
        return;
    }
    // The full length is announced even when the body will stop early, and that is how the client
    // can notice that bytes are missing.
    res.set_content_provider(end - first, zip_type,
                             [&state, read_at, first, end, stop_at, stall_there](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::uint64_t at = first + offset;
                                 // A stop beyond the range is cut back to its end and has no
                                 // effect. One at or before its first byte lets no file bytes out
                                 // at all.
                                 std::uint64_t limit = stop_at ? std::min(*stop_at, end) : end;
                                 if (at < limit) {
                                     return read_at(at, limit - at, sink);
                                 }
                                 if (stall_there) {
                                     state.stall();
                                 }
                                 // A complete body never gets here, since the library stops asking
                                 // once the announced length is sent. After an early stop, false
                                 // makes it give up on the reply and close the connection.
                                 return false;
                             });
}

} // namespace

// False means the request is not for this route and can be tried elsewhere; true means it has been
// answered, a 404 included.
bool serve_files(DevGate::State& state, const httplib::Request& req, httplib::Response& res) {
    static constexpr std::string_view prefix = "/files/";
    if (req.method != "GET" || !req.path.starts_with(prefix)) {
        return false;
    }
    std::string name = req.path.substr(prefix.size());
    for (const auto& [version, build] : state.builds) {
        // The name is only compared with the file names of known builds and never used as a path,
        // so "../x" just ends in the 404 below.
        if (build.zip.filename().string() == name) {
            serve_file(state, req, res, build);
            return true;
        }
    }
    reply_error(res, 404, "no such file");
    return true;
}

// Sends a prepared reply by the delivery it names. Unlike archive bodies, these bytes are neither
// paced nor added to bytes_sent.
void deliver_forced(DevGate::State& state, httplib::Response& res, Reply reply) {
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    res.status = reply.status;
    if (reply.delivery == Delivery::Whole) {
        res.set_content(std::move(reply.body), reply.content_type);
        return;
    }
    // The providers run after this function has returned, so the body moves into shared storage
    // that lives as long as they do.
    auto shared = std::make_shared<std::string>(std::move(reply.body));
    if (reply.delivery == Delivery::Chunked) {
        res.set_chunked_content_provider(
            reply.content_type, [shared](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= shared->size()) {
                    sink.done();
                    return true;
                }
                std::size_t n = std::min(file_piece, shared->size() - offset);
                return sink.write(shared->data() + offset, n);
            });
        return;
    }
    // Rounded down: a body of 5 bytes sends 2, and a body of 1 byte sends none before the cut or
    // the stall.
    std::size_t half = shared->size() / 2;
    const Delivery delivery = reply.delivery;
    // Announces the whole size although only the first half is sent, so the client sees a
    // truncated body and not a short one.
    res.set_content_provider(
        shared->size(), reply.content_type,
        [&state, shared, half, delivery](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset < half) {
                return sink.write(shared->data() + offset, half - offset);
            }
            if (delivery == Delivery::StallHalfway) {
                state.stall();
            }
            return false;
        });
}

} // namespace lumbrin::devgate
