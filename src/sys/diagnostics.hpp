// Diagnostic lines: what went wrong without failing what the player asked for (an offline
// gate during a status report, a migration left for later, a window that cannot open), told to
// whoever reads standard error. Every module writes them here and nowhere else, so that one
// place decides where they go.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace lumbrin::sys {

// Writes `line`, escaped by text::escape_controls, and a line feed to standard error in a single
// write: lines from calls running at once never mix, whatever else writes there. A failed write
// is not reported; there is nowhere left to report it.
void diagnostic(std::string_view line);

// The usual shape of a diagnostic line: a fixed prefix followed by an error's text.
void diagnostic(std::string_view prefix, std::string_view text);

// A line for the log file alone, escaped the same way: what a helper reading the log needs
// (a command's start and outcome, a retry, a refused request) but standard error never
// showed. Nothing happens without a sink that keeps a log. Never a secret: callers leave out
// tokens, codes, keys and the query of any address.
void log_line(std::string_view line);

// The process's sink of diagnostic lines, made once by whoever owns the process's state (the
// launcher's main) and in place while it lives. Without one, as in tests, the lines go to
// standard error alone. Only one sink is in place at a time.
class DiagnosticsSink {
  public:
    // With `log_folder`, every diagnostic line and every log_line also goes, time-stamped, to
    // "launcher.log" there (sys::LogFile: made at the first line, rotated at 1 MiB, three
    // files kept), as far as the folder can be written.
    explicit DiagnosticsSink(std::optional<std::filesystem::path> log_folder = std::nullopt);
    // A line being written while the sink ends is finished first, wherever it goes.
    ~DiagnosticsSink();
    DiagnosticsSink(const DiagnosticsSink&) = delete;
    DiagnosticsSink& operator=(const DiagnosticsSink&) = delete;

    struct Destinations;

  private:
    // Shared with the lines being written at the moment the sink ends.
    std::shared_ptr<Destinations> m_destinations;
};

} // namespace lumbrin::sys
