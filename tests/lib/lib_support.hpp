// Per-test scratch directories and environment for the core's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace lumbrin::test {

// Puts a test in surroundings of its own and undoes them in destructors: a fresh directory under
// the system's temporary folder, and an environment variable set or unset for a while. Objects
// that change the same variable must end in reverse order, since each puts back the value it
// found.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "lumbrin-lib") {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 (std::string(prefix) + "-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // With an error code remove_all reports failure without a filesystem exception, which
        // would end the program if it left a destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) a variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace lumbrin::test
