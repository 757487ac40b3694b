#include "updater/relaunch.hpp"

#include <cstring>

#include "sys/pipe.hpp"
#include "sys/process.hpp"

namespace lumbrin::updater {

namespace {

// Reads until end of file (the waiting is the whole point; what is read is nothing), then
// becomes the command given after the script's name.
constexpr const char* wait_script = "read -r ignored; exec \"$@\"";

std::string errno_text(std::string what, int error) {
    return std::move(what) + ": " + std::strerror(error);
}

} // namespace

std::expected<AfterExit, std::string> start_after_exit(const std::vector<std::string>& command) {
    if (command.empty())
        return std::unexpected("nothing to start");
    // Both ends close on exec, so no other child of this process keeps the waiter waiting;
    // the reading end becomes the waiter's standard input.
    auto pipe = sys::make_pipe();
    if (!pipe)
        return std::unexpected(errno_text("cannot create a pipe", pipe.error().value()));
    sys::Command waiter{
        .argv = {"/bin/sh", "-c", wait_script, "lumbrin-relaunch"},
        .input = sys::Stream::descriptor(pipe->read_end.get()),
    };
    waiter.argv.insert(waiter.argv.end(), command.begin(), command.end());
    auto pid = sys::spawn(waiter);
    if (!pid)
        return std::unexpected(errno_text("cannot start /bin/sh", pid.error().value()));
    return AfterExit{pipe->write_end.release(), *pid};
}

} // namespace lumbrin::updater
