#include "support/files.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace lumbrin::test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) {
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
        return;
    }
    if (mode) {
        fs::permissions(path, *mode, error);
        if (error)
            ADD_FAILURE() << "cannot set the mode of " << path << ": " << error.message();
    }
}

} // namespace lumbrin::test
