// Ctrl-C during a long call. The signal handler only writes one byte into a pipe; a watcher
// thread reads it and runs the reaction outside the handler, where anything may be done. A
// second Ctrl-C ends the process at once, as it would have without the watch.
#pragma once

#include <csignal>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "sys/unique_fd.hpp"

namespace lumbrin::cli {

class InterruptWatch {
  public:
    // Installs the handler for SIGINT; `on_interrupt` runs on the watcher thread at the first
    // Ctrl-C. Only one watch may exist at a time.
    static std::expected<std::unique_ptr<InterruptWatch>, std::string>
    start(std::function<void()> on_interrupt);

    // Puts back the handler that was there before and ends the watcher.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    InterruptWatch(sys::UniqueFd read_end, sys::UniqueFd write_end)
        : m_read(std::move(read_end)), m_write(std::move(write_end)) {}
    void watch(std::function<void()> on_interrupt);

    sys::UniqueFd m_read;
    sys::UniqueFd m_write;
    struct sigaction m_previous {};
    bool m_installed = false;
    std::thread m_thread;
};

} // namespace lumbrin::cli
