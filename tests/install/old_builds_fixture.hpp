// What the old-build suites share: build folders as the installer leaves them, and a real
// program running from a copy of a system executable inside one.
#pragma once

#include "install/layout.hpp"
#include <csignal>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/store.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "sys/process.hpp"

namespace lumbrin::install::test_builds {

namespace fs = std::filesystem;

// A build folder as the installer leaves one, with `payload` bytes in its executable.
inline fs::path add_build(const fs::path& dir, const std::string& tag, std::size_t payload = 4096) {
    auto build = dir / "versions" / tag;
    lumbrin::test::write_file(build / "Lumbrin.app/Contents/MacOS/Lumbrin",
                              std::string(payload, 'x'), fs::perms(0755));
    lumbrin::test::write_file(build / "Lumbrin.app/Contents/Info.plist", "<plist/>");
    return build;
}

inline void record_installed(const fs::path& dir, const std::string& tag) {
    ASSERT_THAT(Layout(dir).write_record({tag, dir / "versions" / tag}), lumbrin::test::IsOk());
}

// A copy of a system program in `build`'s executable place.
inline fs::path copy_game_executable(const fs::path& build) {
    auto executable = build / "Lumbrin.app/Contents/MacOS/Lumbrin";
    fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing);
    return executable;
}

// A program started from `executable` (in `working_dir` when one is given), stopped and reaped
// when the test ends.
class Running {
  public:
    explicit Running(const fs::path& executable, const fs::path& working_dir = {}) {
        // posix_spawn answers once the new program has replaced the child's image (or failed
        // to), so from here the system names the copy as its executable, and the child works
        // in its folder.
        auto pid = sys::spawn(
            sys::Command{.argv = {executable.string(), "120"}, .working_dir = working_dir});
        EXPECT_TRUE(pid.has_value());
        m_pid = pid.value_or(-1);
    }
    ~Running() { stop(); }

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        EXPECT_TRUE(sys::wait(m_pid).has_value());
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
};

} // namespace lumbrin::install::test_builds
