#include "sys/diagnostics.hpp"

#include <string>
#include <unistd.h>

#include "sys/file.hpp"
#include "text/quote.hpp"

namespace lumbrin::sys {

void diagnostic(std::string_view line) {
    // Error texts quote the gate and the disk: shown on the terminal, never obeyed by it.
    std::string whole = text::escape_controls(line);
    whole.push_back('\n');
    [[maybe_unused]] auto ignored = write_all(STDERR_FILENO, whole);
}

void diagnostic(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix);
    line.append(text);
    diagnostic(line);
}

} // namespace lumbrin::sys
