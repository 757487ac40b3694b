#include "install/entry_name.hpp"

#include <vector>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        if (length >= 3) {
            auto second = static_cast<unsigned char>(text[i + 1]);
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                return false;
        }
        i += length;
    }
    return true;
}

bool is_junk_component(std::string_view component) {
    if (!valid_utf8(component))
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
            if (kept.empty())
                return {EntryName::Unsafe, {}};
            kept.pop_back();
            continue;
        }
        junk = junk || is_junk_component(component);
        kept.push_back(component);
    }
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

} // namespace lumbrin::install
