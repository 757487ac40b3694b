// The command line of the launcher: the same router the window uses, without a window.
//   invoke <command> [<json-args>]   one command exactly as the page calls it
//   bridge                            the page's bridge over stdin/stdout, for tools and tests
//   status | sign-in | sign-out | redeem <code> | rename <name> | update | play
//                                     the commands for people (--json prints the raw result)
#pragma once

#include "lib/process.hpp"

namespace lumbrin::cli {

// Runs the command line with the process's router. Exit status: 0 success, 1 the command
// failed, 2 the command line was not understood.
int run(lib::Process& process, int argc, char** argv);

// The help text, for main when there is nothing else to show.
void print_help();

} // namespace lumbrin::cli
