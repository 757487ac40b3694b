/*
 * Splits a multipart/byteranges body into parts with a small state machine that keeps its place
 * between calls, so the body may be cut anywhere. create takes the boundary from the Content-Type;
 * feed then passes through delimiter, the two bytes after it, headers and data, and back to the
 * delimiter until the closing one. Framing is gathered in m_pending and judged by take_framing,
 * while data bypasses it and is counted down in m_left. Call finish after the last feed, since
 * only it notices a body that stopped early.
 */
#include "fetch/byteranges.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace lumbrin::fetch {

namespace {

// Headers of one part are a few short lines; anything longer is no server's framing.
constexpr std::size_t max_part_head = 4096;
// What may follow the closing boundary (a line break, an epilogue) and still be read.
constexpr std::size_t max_epilogue = 1024;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::unexpected<std::string> malformed(std::string_view what) {
    return std::unexpected("the server's multipart answer is malformed: " + std::string(what));
}

} // namespace

// The media type comes first, then the parameters one by one until one is named boundary:
// multipart/byteranges; boundary="abc" yields abc. Without any semicolon the loop is skipped and
// there is no reader.
std::optional<ByterangesReader> ByterangesReader::create(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    if (!text::equal_ignoring_ascii_case(trimmed(content_type.substr(0, semicolon)),
                                         "multipart/byteranges"))
        return std::nullopt;
    while (semicolon != std::string_view::npos) {
        // The view is cut behind the semicolon before the next search, so positions count from the
        // start of the current parameter.
        content_type.remove_prefix(semicolon + 1);
        semicolon = content_type.find(';');
        auto parameter = trimmed(content_type.substr(0, semicolon));
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            !text::equal_ignoring_ascii_case(trimmed(parameter.substr(0, equals)), "boundary"))
            continue;
        auto boundary = trimmed(parameter.substr(equals + 1));
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
            boundary = boundary.substr(1, boundary.size() - 2);
        if (boundary.empty() || boundary.size() > 70 ||
            boundary.find_first_of("\r\n\"") != std::string_view::npos)
            return std::nullopt;
        return ByterangesReader(std::string(boundary));
    }
    return std::nullopt;
}

std::expected<void, std::string> ByterangesReader::feed(std::span<const char> bytes) {
    while (!bytes.empty()) {
        if (m_stage == Stage::Data) {
            // Compared in 64 bits before narrowing; the result is at most the size of the span, so
            // the cast loses nothing. With 10 bytes left and 4 arriving, 4 are handed on and 6
            // remain.
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, bytes.size()));
            // Without on_data the bytes are still counted off, so the framing stays in step. On a
            // refusal m_left is not reduced.
            if (on_data && !on_data(bytes.first(n)))
                return std::unexpected(std::string("stopped"));
            m_left -= n;
            bytes = bytes.subspan(n);
            if (m_left == 0)
                m_stage = Stage::Delimiter;
            continue;
        }
        if (m_stage == Stage::Closed) {
            // m_pending was emptied at the closing boundary, so it holds the epilogue alone, added
            // up over calls: 1000 bytes pass, and 100 more exceed the 1024 allowed.
            m_pending.append(bytes.data(), bytes.size());
            if (m_pending.size() > max_epilogue)
                return malformed("too much after the closing boundary");
            return {};
        }
        // Framing: take one byte at a time into the pending text until it reads as a whole
        // delimiter or part head, so the data that follows goes straight to the caller.
        m_pending.push_back(bytes.front());
        // Dropped before take_framing runs, so that when the stage turns to Data the span already
        // begins at the part's first data byte.
        bytes = bytes.subspan(1);
        if (auto taken = take_framing(); !taken)
            return taken;
    }
    return {};
}

// Runs after each framing byte. Success with the stage unchanged means more bytes are needed; a
// completed piece clears m_pending before the next stage begins.
std::expected<void, std::string> ByterangesReader::take_framing() {
    switch (m_stage) {
    case Stage::Delimiter: {
        // "--boundary" at the very start (a line break before it allowed), "\r\n--boundary"
        // after a part's data.
        std::string delimiter = (m_first ? "--" : "\r\n--") + m_boundary;
        std::string_view pending = m_pending;
        // A lone CR may be the first half of the permitted line break, so it waits for the next
        // byte.
        if (m_first && pending == "\r")
            return {};
        if (m_first && pending.starts_with("\r\n"))
            pending.remove_prefix(2);
        // Checking the prefix at every byte refuses a wrong delimiter at its first wrong
        // character. As bytes come singly, the length is met exactly, and plain equality settles
        // the rest.
        if (pending.size() < delimiter.size()) {
            if (!std::string_view(delimiter).starts_with(pending))
                return malformed("no boundary where one belongs");
            return {};
        }
        if (pending != delimiter)
            return malformed("no boundary where one belongs");
        m_first = false;
        m_pending.clear();
        m_stage = Stage::AfterDelimiter;
        return {};
    }
    case Stage::AfterDelimiter:
        if (m_pending.size() < 2)
            return {};
        if (m_pending == "--") {
            m_pending.clear();
            m_stage = Stage::Closed;
            return {};
        }
        if (m_pending != "\r\n")
            return malformed("a boundary followed by something else");
        m_pending.clear();
        m_stage = Stage::Headers;
        return {};
    case Stage::Headers: {
        // The blank line counts towards the limit, so a head of exactly 4096 bytes still passes.
        if (m_pending.size() > max_part_head)
            return malformed("a part's headers are too long");
        if (!m_pending.ends_with("\r\n\r\n"))
            return {};
        std::optional<ContentRange> range;
        std::string_view head(m_pending);
        // Drops the blank line but keeps the last header's own line break, so the search below
        // finds an end for every line and end + 2 stays within the view.
        head.remove_suffix(2);
        while (!head.empty()) {
            auto end = head.find("\r\n");
            auto line = head.substr(0, end);
            head.remove_prefix(end + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return malformed("a part header without a name");
            if (!text::equal_ignoring_ascii_case(trimmed(line.substr(0, colon)), "content-range"))
                continue;
            if (range)
                return malformed("a part with two ranges");
            range = parse_content_range(trimmed(line.substr(colon + 1)));
            // A reversed range would make the length below wrap round. The last position must lie
            // below the complete size: 0-99 of 100 passes, 0-100 of 100 does not.
            if (!range || range->last < range->first ||
                (range->complete && *range->complete <= range->last))
                return malformed("a part with an unreadable range");
        }
        if (!range)
            return malformed("a part without a range");
        m_pending.clear();
        // Both ends are included, so 0-9 is 10 bytes.
        m_left = range->last - range->first + 1;
        m_stage = Stage::Data;
        if (on_part && !on_part(*range))
            return std::unexpected(std::string("stopped"));
        return {};
    }
    // feed deals with these two stages itself and does not call here in them.
    case Stage::Data:
    case Stage::Closed:
        return {};
    }
    return {};
}

std::expected<void, std::string> ByterangesReader::finish() const {
    if (m_stage != Stage::Closed)
        return malformed("the body ended before its closing boundary");
    return {};
}

} // namespace lumbrin::fetch
