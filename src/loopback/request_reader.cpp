/*
 * Gathers one request from reads of any size. Bytes pile up in `m_received` until a blank line
 * ends the head; the head is then parsed once, and what followed it starts the body. Later reads
 * go straight to the body until the declared length is reached. The progress reached is stored, so
 * a finished or refused request stays so.
 */
#include "loopback/request_reader.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace lumbrin::loopback {

namespace {

constexpr std::string_view blank_line = "\r\n\r\n";

} // namespace

RequestReader::Progress RequestReader::feed(std::string_view bytes) {
    if (m_progress != Progress::NeedMore)
        return m_progress;
    if (m_head)
        return m_progress = append_body(bytes);

    // A blank line that straddles two reads starts at most three bytes before the new ones.
    const std::size_t search_from = m_received.size() < 3 ? 0 : m_received.size() - 3;
    m_received.append(bytes);
    // Searched before the size is checked, so a read that passes the limit but brings the blank
    // line is still accepted.
    if (const std::size_t end = m_received.find(blank_line, search_from); end != std::string::npos)
        return m_progress = take_head(end);
    if (m_received.size() > max_head_bytes)
        return m_progress = Progress::Invalid;
    return m_progress;
}

RequestReader::Progress RequestReader::take_head(std::size_t head_end) {
    const std::string_view head = std::string_view(m_received).substr(0, head_end);
    if (!text::is_valid_utf8(head))
        return Progress::Invalid;
    m_head = parse_head(head);
    if (!m_head)
        return Progress::Invalid;
    // Copied out before `m_received` is emptied, since body bytes may have come in the same read
    // as the head.
    const std::string rest = m_received.substr(head_end + blank_line.size());
    m_received = {};
    return append_body(rest);
}

RequestReader::Progress RequestReader::append_body(std::string_view bytes) {
    const auto wanted = static_cast<std::size_t>(m_head->content_length);
    // The body never grows past `wanted`, so the subtraction cannot wrap. With a declared length
    // of 0 nothing is taken and the request is complete at once.
    m_body.append(bytes.substr(0, wanted - m_body.size()));
    return m_body.size() == wanted ? Progress::Complete : Progress::NeedMore;
}

} // namespace lumbrin::loopback
