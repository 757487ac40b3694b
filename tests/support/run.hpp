// Running a program from a test, without a shell, to its end, and taking what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumbrin::test {

// Where the program's standard error goes: into `output` with its standard output, or to the
// test's own.
enum class Errors { Captured, Inherited };

struct RunOptions {
    // Set for the program on top of the test's own environment, replacing a variable of the
    // same name.
    std::vector<std::pair<std::string, std::string>> environment{};
    // Empty: the test's own working directory.
    std::filesystem::path working_dir{};
    // Written to the program's standard input, which then ends; empty: standard input is empty.
    std::string input{};
    Errors errors = Errors::Captured;
};

struct RunResult {
    // The exit status; -1 when the program could not start or was ended by a signal.
    int status = -1;
    std::string output;
};

// Runs the program (argv[0], looked up in PATH). One that cannot start gives status -1 and the
// output "cannot start <argv[0]>: <reason>".
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

} // namespace lumbrin::test
