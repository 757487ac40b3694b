// A stand-in for the platform window: the main thread is the test's own thread, which runs the
// dispatched tasks when it chooses, and the page "runs" an event when the test completes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/host.hpp"

namespace lumbrin::shell {

// Notices in the suites' failure messages: {id, "title", "body"}.
void PrintTo(const Notice& notice, std::ostream* out);

} // namespace lumbrin::shell

namespace lumbrin::shell::testing {

struct Delivered {
    std::string name;
    std::string payload_json;
};

class FakeHost final : public Host {
  public:
    void dispatch(std::function<void()> task) override;
    void deliver_event(const std::string& name, const std::string& payload_json,
                       std::function<void()> done) override;
    void show_message(const MessageDialog& dialog,
                      std::function<void(std::string label)> done) override;
    bool in_front() const override;
    void post_notice(const Notice& notice) override;
    void show_download_progress(std::optional<int> percent) override;

    // Runs the tasks dispatched so far; false when none came within `timeout`.
    bool run_tasks(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Lets the page finish the event it is running; false when none is running.
    bool finish_event();
    // Runs tasks and finishes events until nothing is left.
    void settle();

    std::vector<Delivered> delivered() const;
    std::optional<MessageDialog> last_dialog() const;
    void press(std::string label);

    // The window as the player has it: in front (the keyboard in it) or not.
    void set_in_front(bool in_front);
    std::vector<Notice> notices() const;
    // Every change of the icon's download progress, in order.
    std::vector<std::optional<int>> icon_progress() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::function<void()> m_running_event;
    std::vector<Delivered> m_delivered;
    std::optional<MessageDialog> m_dialog;
    std::function<void(std::string)> m_dialog_done;
    bool m_in_front = false;
    std::vector<Notice> m_notices;
    std::vector<std::optional<int>> m_icon_progress;
};

class FakeReply final : public Reply {
  public:
    void resolve(const std::string& json) override;
    void reject(const std::string& text) override;

    // Waits (running the host's tasks) until answered.
    bool wait(FakeHost& host, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::optional<std::string> resolved() const;
    std::optional<std::string> rejected() const;
    int answers() const;

  private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_resolved;
    std::optional<std::string> m_rejected;
    int m_answers = 0;
};

} // namespace lumbrin::shell::testing
