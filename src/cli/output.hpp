// The command line's two streams: whole lines, never interleaved, whichever thread writes them.
// Text for people is shown, never obeyed: a terminal acts on escape sequences, controls and
// bidirectional overrides, and much of what is printed (a changelog, a player's name, an error
// that quotes the gate) comes from outside.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace lumbrin::cli {

class LineWriter {
  public:
    explicit LineWriter(std::FILE* stream) : m_stream(stream) {}
    // One line for people, passed through text::escape_controls.
    void write(std::string_view line);
    // One line of JSON, byte for byte (its serializer has escaped what JSON must escape).
    void write_json(std::string_view line);
    // For the progress bar and the help: the launcher's own text without a line end, under the
    // same lock.
    void write_raw(std::string_view text);

  private:
    std::FILE* m_stream;
    std::mutex m_mutex;
};

LineWriter& out_lines();
LineWriter& err_lines();

} // namespace lumbrin::cli
