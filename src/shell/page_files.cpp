/*
 * Looks up an embedded file by exact, case-sensitive path.
 */
#include "shell/page_files.hpp"

namespace lumbrin::shell {

const PageFile* find_page_file(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    // Tested after the cut, so "/?a=1" and "#top" also give the index page.
    if (path.empty() || path == "/")
        path = "/index.html";
    for (const auto& file : page_files()) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

} // namespace lumbrin::shell
