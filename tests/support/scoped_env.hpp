// Sets (or, with nullopt, unsets) an environment variable and restores what it was when the
// object goes.
#pragma once

#include <optional>
#include <string>

namespace lumbrin::test {

class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Changes the value again (nullopt unsets it); the destructor still restores the first one.
    void set(std::optional<std::string> value);

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace lumbrin::test
