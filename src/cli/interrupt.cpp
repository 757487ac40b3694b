#include "cli/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "sys/pipe.hpp"

namespace lumbrin::cli {

namespace {

// The handler cannot be given a context, so the pipe's write end is the one thing it finds here.
std::atomic<int> interrupt_pipe{-1};

constexpr char interrupted = 'i';
constexpr char finished = 'q';

extern "C" void on_sigint(int) {
    const int saved = errno;
    const int fd = interrupt_pipe.load();
    if (fd >= 0) {
        // write() is async-signal-safe; a full pipe means a byte is already waiting.
        [[maybe_unused]] auto ignored = ::write(fd, &interrupted, 1);
    }
    errno = saved;
}

} // namespace

std::expected<std::unique_ptr<InterruptWatch>, std::string>
InterruptWatch::start(std::function<void()> on_interrupt) {
    // Neither end may leak into the game or a browser started meanwhile: the pipe closes on exec.
    auto pipe = sys::make_pipe();
    if (!pipe)
        return std::unexpected("could not watch for Ctrl-C: " + pipe.error().message());
    const int write_end = pipe->write_end.get();
    std::unique_ptr<InterruptWatch> watch(
        new InterruptWatch(std::move(pipe->read_end), std::move(pipe->write_end)));

    int expected = -1;
    if (!interrupt_pipe.compare_exchange_strong(expected, write_end))
        return std::unexpected(std::string("could not watch for Ctrl-C: a watch is running"));
    watch->m_thread = std::thread(
        [raw = watch.get(), on_interrupt = std::move(on_interrupt)] { raw->watch(on_interrupt); });

    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls (the download's) carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    watch->m_installed = ::sigaction(SIGINT, &action, &watch->m_previous) == 0;
    return watch;
}

InterruptWatch::~InterruptWatch() {
    if (m_installed)
        ::sigaction(SIGINT, &m_previous, nullptr);
    int mine = m_write.get();
    interrupt_pipe.compare_exchange_strong(mine, -1);
    if (m_thread.joinable()) {
        [[maybe_unused]] auto ignored = ::write(m_write.get(), &finished, 1);
        m_thread.join();
    }
}

void InterruptWatch::watch(std::function<void()> on_interrupt) {
    int seen = 0;
    for (;;) {
        char byte = 0;
        auto n = ::read(m_read.get(), &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || byte == finished)
            return;
        if (++seen == 1) {
            on_interrupt();
            continue;
        }
        // The second Ctrl-C: the default action, which ends the process.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

} // namespace lumbrin::cli
