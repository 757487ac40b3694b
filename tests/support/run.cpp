#include "support/run.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

#include "sys/file.hpp"
#include "sys/pipe.hpp"
#include "sys/process.hpp"

extern char** environ;

namespace lumbrin::test {

namespace {

// The test's environment with `changes` made: a changed variable keeps one entry, the new one.
std::optional<std::vector<std::string>>
environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
    if (changes.empty())
        return std::nullopt;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || change.first == name;
        if (!changed)
            environment.emplace_back(text);
    }
    for (const auto& [name, value] : changes)
        environment.push_back(name + "=" + value);
    return environment;
}

sys::Pipe pipe_or_throw() {
    auto made = sys::make_pipe();
    if (!made)
        throw std::system_error(made.error(), "pipe");
    return std::move(*made);
}

} // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    sys::Pipe output = pipe_or_throw();
    std::optional<sys::Pipe> input;
    if (!options.input.empty())
        input = pipe_or_throw();
    auto pid = sys::spawn({
        .argv = argv,
        .lookup = sys::Lookup::SearchPath,
        .environment = environment_with(options.environment),
        .working_dir = options.working_dir,
        .input = input ? sys::Stream::descriptor(input->read_end.get()) : sys::Stream::null(),
        .output = sys::Stream::descriptor(output.write_end.get()),
        .error = options.errors == Errors::Captured
                     ? sys::Stream::descriptor(output.write_end.get())
                     : sys::Stream::inherit(),
    });
    // Only the child holds these ends now, so the reads below end when it does.
    output.write_end.reset();
    if (input)
        input->read_end.reset();
    if (!pid)
        return {-1, "cannot start " + argv.front() + ": " + pid.error().message()};
    if (input) {
        if (auto written = sys::write_all(input->write_end.get(), options.input); !written)
            throw std::system_error(written.error(), "write to the program");
        input->write_end.reset();
    }
    RunResult result;
    auto output_text = sys::read_to_end(output.read_end.get());
    if (!output_text)
        throw std::system_error(output_text.error(), "read from the program");
    result.output = std::move(*output_text);
    const auto status = sys::wait(*pid);
    result.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return result;
}

} // namespace lumbrin::test
