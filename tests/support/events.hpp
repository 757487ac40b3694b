// Event sinks for tests that call the commands or the router directly: one that drops every
// event, one that keeps each as the line "<event> <payload>".
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/router.hpp"

namespace lumbrin::test {

class NoEvents final : public lib::EventSink {
  public:
    void emit(std::string_view, std::string) override {}
};

class EventLines final : public lib::EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::string(event) + " " + payload_json);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace lumbrin::test
