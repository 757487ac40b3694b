// A fresh private directory under the system's temporary directory ($TMPDIR when set), removed
// with everything in it when the object goes. Creation failing throws, which fails the test.
#pragma once

#include <filesystem>

namespace lumbrin::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return m_path / child;
    }

  private:
    std::filesystem::path m_path;
};

} // namespace lumbrin::test
