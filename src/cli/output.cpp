/*
 * Gives each standard stream one LineWriter, built at first use, whose mutex is held until the
 * flush, so threads cannot split each other's output.
 */
#include "cli/output.hpp"

#include "text/quote.hpp"

namespace lumbrin::cli {

// Escapes before write_json takes the mutex, which must not be locked twice by one thread.
void LineWriter::write(std::string_view line) {
    write_json(text::escape_controls(line));
}

void LineWriter::write_json(std::string_view line) {
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), m_stream);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

void LineWriter::write_raw(std::string_view text) {
    std::lock_guard lock(m_mutex);
    std::fwrite(text.data(), 1, text.size(), m_stream);
    std::fflush(m_stream);
}

LineWriter& out_lines() {
    static LineWriter writer(stdout);
    return writer;
}

LineWriter& err_lines() {
    static LineWriter writer(stderr);
    return writer;
}

} // namespace lumbrin::cli
