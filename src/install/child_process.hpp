// Starting the helper tools of the installer (the code-signature checker, xattr) with an
// argument vector, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sys/process.hpp"

namespace lumbrin::install {

struct ChildOutcome {
    // True only for a normal exit with status 0.
    bool success = false;
    // Everything the program wrote to its standard error.
    std::string error_output;
};

// How the program is named: an exact path, or a name looked up in PATH.
using Lookup = sys::Lookup;

// Runs `program` with `arguments` (argv[1..]), standard input and output on /dev/null and
// standard error captured, and waits for it. Nothing when the program cannot be started.
std::optional<ChildOutcome> run_program(const std::string& program,
                                        const std::vector<std::string>& arguments, Lookup lookup);

} // namespace lumbrin::install
