#include "cli/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

bool close_on_exec(int fd) {
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

std::expected<std::unique_ptr<InterruptWatch>, std::string>
InterruptWatch::start(std::function<void()> on_interrupt) {
    int ends[2];
    if (::pipe(ends) != 0)
        return std::unexpected(std::string("could not watch for Ctrl-C: ") + std::strerror(errno));
    std::unique_ptr<InterruptWatch> watch(new InterruptWatch(ends[0], ends[1]));
    // Neither end may leak into the game or a browser started meanwhile.
    if (!close_on_exec(ends[0]) || !close_on_exec(ends[1]))
        return std::unexpected(std::string("could not watch for Ctrl-C: ") + std::strerror(errno));

    int expected = -1;
    if (!interrupt_pipe.compare_exchange_strong(expected, ends[1]))
        return std::unexpected(std::string("could not watch for Ctrl-C: a watch is running"));
    watch->m_thread = std::thread([raw = watch.get(), on_interrupt = std::move(on_interrupt)] {
        raw->watch(on_interrupt);
    });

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
