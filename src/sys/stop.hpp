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

struct StopState;

// What the work holds: it can only look. A default token is never stopped.
class StopToken {
  public:
    StopToken() = default;
    bool stop_requested() const noexcept;

  private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const StopState> state) : m_state(std::move(state)) {}
    std::shared_ptr<const StopState> m_state;
};

// One request, and the stop of the work this work is part of, if any.
struct StopState {
    std::atomic<bool> requested = false;
    StopToken outer;
};

inline bool StopToken::stop_requested() const noexcept {
    return m_state &&
           (m_state->requested.load(std::memory_order_acquire) || m_state->outer.stop_requested());
}

// What the asker holds. Copies share one request; tokens outlive the source safely.
class StopSource {
  public:
    StopSource() : m_state(std::make_shared<StopState>()) {}
    // For parts of one piece of work that end each other without ending their caller: its
    // tokens stop on this source's request and on `outer`'s.
    explicit StopSource(StopToken outer) : StopSource() { m_state->outer = std::move(outer); }
    void request_stop() noexcept { m_state->requested.store(true, std::memory_order_release); }
    bool stop_requested() const noexcept { return StopToken(m_state).stop_requested(); }
    StopToken token() const { return StopToken(m_state); }

  private:
    std::shared_ptr<StopState> m_state;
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
