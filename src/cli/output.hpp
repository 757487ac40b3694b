// The command line's two streams: whole lines, never interleaved, whichever thread writes them.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace lumbrin::cli {

class LineWriter {
  public:
    explicit LineWriter(std::FILE* stream) : m_stream(stream) {}
    void write(std::string_view line);
    // For the progress bar: text without a line end, under the same lock.
    void write_raw(std::string_view text);

  private:
    std::FILE* m_stream;
    std::mutex m_mutex;
};

LineWriter& out_lines();
LineWriter& err_lines();

} // namespace lumbrin::cli
