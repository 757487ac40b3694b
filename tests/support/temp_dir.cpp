#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace lumbrin::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbrin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    // Canonical, so that it compares equal to the paths the system resolves (a symbolic link
    // in $TMPDIR, /proc/self/exe).
    m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    namespace fs = std::filesystem;
    // Tests make read-only files and folders; give write access back before removing.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(m_path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(m_path, error);
}

} // namespace lumbrin::test
