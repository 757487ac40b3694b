#include "sys/diagnostics.hpp"

#include <string>
#include <unistd.h>

#include "sys/file.hpp"

namespace lumbrin::sys {

void diagnostic(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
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
