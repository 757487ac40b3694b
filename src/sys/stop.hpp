// Asking a running piece of work to stop, and owning the threads such work runs on.
//
// The standard's stop_token and jthread would do, but Apple's C++ library keeps them behind its
// experimental switch up to LLVM 20, so a shipped Mac build cannot use them. What the launcher
// needs is much smaller: one flag that one side sets and the other polls, and threads that are
// joined when their owner goes.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace lumbrin::sys {

// What the work holds: it can only look. A default token is never stopped.
class StopToken {
  public:
    StopToken() = default;
    bool stop_requested() const noexcept {
        return m_flag && m_flag->load(std::memory_order_acquire);
    }

  private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> m_flag;
};

// What the asker holds. Copies share one request; tokens outlive the source safely.
class StopSource {
  public:
    StopSource() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void request_stop() noexcept { m_flag->store(true, std::memory_order_release); }
    bool stop_requested() const noexcept { return m_flag->load(std::memory_order_acquire); }
    StopToken token() const { return StopToken(m_flag); }

  private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// A thread joined by its owner's destructor, so that no path out of a scope leaves one running.
class JoiningThread {
  public:
    template<typename F> explicit JoiningThread(F&& body) : m_thread(std::forward<F>(body)) {}
    ~JoiningThread() {
        if (m_thread.joinable())
            m_thread.join();
    }
    JoiningThread(JoiningThread&&) noexcept = default;
    JoiningThread& operator=(JoiningThread&& other) noexcept {
        if (m_thread.joinable())
            m_thread.join();
        m_thread = std::move(other.m_thread);
        return *this;
    }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

  private:
    std::thread m_thread;
};

} // namespace lumbrin::sys
