/*
 * Records what the shell asks of its window and keeps the completion callbacks until the test
 * fires them. Tasks and callbacks are taken out under the mutex and called after it is released,
 * because they may call back into the same host and the mutex is not recursive. FakeReply keeps
 * the answer to a call and pumps a FakeHost while it waits for one.
 */
#include "fake_host_support.hpp"

#include <utility>

namespace lumbrin::shell {

void PrintTo(const Notice& notice, std::ostream* out) {
    *out << "{" << notice.id << ", \"" << notice.title << "\", \"" << notice.body << "\"}";
}

} // namespace lumbrin::shell

namespace lumbrin::shell::testing {

void FakeHost::dispatch(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
}

void FakeHost::deliver_event(const std::string& name, const std::string& payload_json,
                             std::function<void()> done) {
    std::lock_guard lock(m_mutex);
    m_delivered.push_back({name, payload_json});
    // Holds one callback at a time: the page counts as busy until finish_event() takes it.
    m_running_event = std::move(done);
}

void FakeHost::show_message(const MessageDialog& dialog, std::function<void(std::string)> done) {
    std::lock_guard lock(m_mutex);
    m_dialog = dialog;
    m_dialog_done = std::move(done);
}

bool FakeHost::in_front() const {
    std::lock_guard lock(m_mutex);
    return m_in_front;
}

void FakeHost::post_notice(const Notice& notice) {
    std::lock_guard lock(m_mutex);
    m_notices.push_back(notice);
}

void FakeHost::show_download_progress(std::optional<int> percent) {
    std::lock_guard lock(m_mutex);
    m_icon_progress.push_back(percent);
}

void FakeHost::set_in_front(bool in_front) {
    std::lock_guard lock(m_mutex);
    m_in_front = in_front;
}

std::vector<Notice> FakeHost::notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
}

std::vector<std::optional<int>> FakeHost::icon_progress() const {
    std::lock_guard lock(m_mutex);
    return m_icon_progress;
}

bool FakeHost::run_tasks(std::chrono::milliseconds timeout) {
    std::deque<std::function<void()>> tasks;
    {
        std::unique_lock lock(m_mutex);
        // With the default timeout of 0 this only looks at the queue. The predicate also covers
        // tasks dispatched before the wait began.
        m_changed.wait_for(lock, timeout, [&] { return !m_tasks.empty(); });
        // Takes the whole batch; a task dispatched by one of these lands in the emptied queue and
        // runs on the next call.
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
    return !tasks.empty();
}

bool FakeHost::finish_event() {
    std::function<void()> done;
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the call, so that a callback which delivers the next event does not have
        // its new callback wiped.
        done = std::exchange(m_running_event, nullptr);
    }
    if (!done)
        return false;
    done();
    return true;
}

void FakeHost::settle() {
    // An event is finished only when no task was ready. Work that another thread dispatches after
    // the last check is not waited for.
    while (run_tasks() || finish_event()) {
    }
}

std::vector<Delivered> FakeHost::delivered() const {
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

std::optional<MessageDialog> FakeHost::last_dialog() const {
    std::lock_guard lock(m_mutex);
    return m_dialog;
}

void FakeHost::press(std::string label) {
    std::function<void(std::string)> done;
    {
        std::lock_guard lock(m_mutex);
        // One press answers one dialog; a further press does nothing until another is shown.
        // last_dialog() still returns the answered one.
        done = std::exchange(m_dialog_done, nullptr);
    }
    if (done)
        done(std::move(label));
}

void FakeReply::resolve(const std::string& json) {
    std::lock_guard lock(m_mutex);
    m_resolved = json;
    // Counted, not flagged, so a test can notice a call answered twice.
    ++m_answers;
}

void FakeReply::reject(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_rejected = text;
    ++m_answers;
}

bool FakeReply::wait(FakeHost& host, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (answers() == 0 && std::chrono::steady_clock::now() < deadline) {
        // Short slices, so that an answer given on another thread, which does not wake this wait,
        // is noticed soon.
        host.run_tasks(std::chrono::milliseconds(20));
        host.finish_event();
    }
    return answers() > 0;
}

std::optional<std::string> FakeReply::resolved() const {
    std::lock_guard lock(m_mutex);
    return m_resolved;
}

std::optional<std::string> FakeReply::rejected() const {
    std::lock_guard lock(m_mutex);
    return m_rejected;
}

int FakeReply::answers() const {
    std::lock_guard lock(m_mutex);
    return m_answers;
}

} // namespace lumbrin::shell::testing
