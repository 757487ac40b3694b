#include "install/child_process.hpp"

#include <cerrno>
#include <unistd.h>

#include "sys/pipe.hpp"

namespace lumbrin::install {

std::optional<ChildOutcome> run_program(const std::string& program,
                                        const std::vector<std::string>& arguments, Lookup lookup) {
    auto pipe = sys::make_pipe();
    if (!pipe)
        return std::nullopt;
    sys::Command command{
        .argv = {program},
        .lookup = lookup,
        .input = sys::Stream::null(),
        .output = sys::Stream::null(),
        .error = sys::Stream::descriptor(pipe->write_end.get()),
    };
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    auto pid = sys::spawn(command);
    if (!pid)
        return std::nullopt;
    pipe->write_end.reset();

    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipe->read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        outcome.error_output.append(buffer, static_cast<std::size_t>(n));
    }
    auto status = sys::wait(*pid);
    if (!status)
        return std::nullopt;
    outcome.success = sys::exited_successfully(*status);
    return outcome;
}

} // namespace lumbrin::install
