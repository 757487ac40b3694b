// The command line's ways of running the router's calls, each returning the exit status:
// 0 success, 1 the command failed, 2 the command line was not understood.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/process.hpp"
#include "lib/router.hpp"

namespace lumbrin::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// Writes the complaint and the pointer to --help on standard error; returns exit_usage.
int usage_error(std::string_view message);

// Starts one call, waits for its answer and for the router to be idle again.
lib::CallResult call_and_wait(lib::Router& router, std::string name, std::string args_json);

// invoke <command> [<json-args>]: `args` without the word "invoke".
int run_invoke(lib::Process& process, const std::vector<std::string>& args);

// bridge: requests on standard input until it closes.
int run_bridge(lib::Process& process);

// The commands for people (status, sign-in, …), or nullopt when `args` names none of them;
// `args` without --json.
std::optional<int> run_friendly(lib::Process& process, const std::vector<std::string>& args,
                                bool raw_json);

} // namespace lumbrin::cli
