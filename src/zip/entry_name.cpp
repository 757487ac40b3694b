/*
 * Walks a stored name component by component, resolves "." and "..", and returns one verdict with,
 * for Extract, the path rebuilt from what remains.
 */
#include "zip/entry_name.hpp"

#include <vector>

#include "text/utf8.hpp"

namespace lumbrin::zip {

namespace fs = std::filesystem;

namespace {

bool is_junk_component(std::string_view component) {
    // A component that is not UTF-8 stays an ordinary one.
    if (!text::is_valid_utf8(component))
        return false;
    return component == "__MACOSX" || (component.size() >= 2 && component.starts_with("._"));
}

} // namespace

ClassifiedName classify_entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || name.starts_with('/'))
        return {EntryName::Unsafe, {}};
    std::vector<std::string_view> kept;
    bool junk = false;
    for (std::size_t start = 0; start <= name.size();) {
        auto slash = name.find('/', start);
        auto component =
            name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        start = slash == std::string_view::npos ? name.size() + 1 : slash + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // "a/../../b" keeps a, drops it, then finds nothing left to drop.
            if (kept.empty())
                return {EntryName::Unsafe, {}};
            kept.pop_back();
            continue;
        }
        junk = junk || is_junk_component(component);
        kept.push_back(component);
    }
    // Tested only after the whole walk, so a climb later in the name still makes it Unsafe. A junk
    // component counts even if a later ".." drops it.
    if (junk)
        return {EntryName::Junk, {}};
    fs::path relative;
    for (auto component : kept)
        relative /= fs::path(component);
    return {EntryName::Extract, std::move(relative)};
}

bool is_directory_name(std::string_view name) {
    return name.ends_with('/') || name.ends_with('\\');
}

} // namespace lumbrin::zip
