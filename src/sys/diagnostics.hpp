// Diagnostic lines: what went wrong without failing what the player asked for (an offline
// gate during a status report, a migration left for later, a window that cannot open), told to
// whoever reads standard error. Every module writes them here and nowhere else, so that one
// place decides where they go.
#pragma once

#include <string_view>

namespace lumbrin::sys {

// Writes `line`, escaped by text::escape_controls, and a line feed to standard error in a single
// write: lines from calls running at once never mix, whatever else writes there. A failed write
// is not reported; there is nowhere left to report it.
void diagnostic(std::string_view line);

// The usual shape of a diagnostic line: a fixed prefix followed by an error's text.
void diagnostic(std::string_view prefix, std::string_view text);

} // namespace lumbrin::sys
