#include "install/bundle_links.hpp"

#include <cctype>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace lumbrin::install {

namespace {

constexpr std::uint8_t system_unix = 3;
constexpr std::uint32_t file_type_mask = 0170000;
constexpr std::uint32_t symbolic_link = 0120000;
// As the kernels that resolve them: a chain longer than this is a loop.
constexpr int max_hops = 32;

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        auto end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool is_bundle_name(std::string_view name) {
    if (name.size() <= 4)
        return false;
    auto suffix = name.substr(name.size() - 4);
    return suffix[0] == '.' && std::tolower(static_cast<unsigned char>(suffix[1])) == 'a' &&
           std::tolower(static_cast<unsigned char>(suffix[2])) == 'p' &&
           std::tolower(static_cast<unsigned char>(suffix[3])) == 'p';
}

bool is_relative_target(std::string_view target) {
    return !target.empty() && target.front() != '/' && target.find('\0') == std::string_view::npos;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) {
        if (!path.empty())
            path += '/';
        path += part;
    }
    return path;
}

// Follows `link` through the other stored links; false when any step leaves the outermost
// application bundle that holds it, or it holds none.
bool stays_in_bundle(const StoredLink& link,
                     const std::unordered_map<std::string, std::string>& targets,
                     sys::SameFileKey key) {
    auto where = components(link.path);
    std::size_t bundle_depth = 0;
    for (std::size_t at = 0; at + 1 < where.size() && bundle_depth == 0; ++at) {
        if (is_bundle_name(where[at]))
            bundle_depth = at + 1;
    }
    if (bundle_depth == 0)
        return false;
    if (!is_relative_target(link.target))
        return false;
    where.pop_back();
    auto steps = components(link.target);
    std::deque<std::string> to_walk(steps.begin(), steps.end());
    int hops = 0;
    while (!to_walk.empty()) {
        auto step = std::move(to_walk.front());
        to_walk.pop_front();
        if (step == ".")
            continue;
        if (step == "..") {
            if (where.size() <= bundle_depth)
                return false;
            where.pop_back();
            continue;
        }
        where.push_back(std::move(step));
        auto next = targets.find(key(joined(where)));
        if (next == targets.end())
            continue;
        // Another stored link: the walk goes on from its folder, through its target.
        if (++hops > max_hops || !is_relative_target(next->second))
            return false;
        where.pop_back();
        auto more = components(next->second);
        to_walk.insert(to_walk.begin(), more.begin(), more.end());
    }
    return true;
}

} // namespace

bool is_link_entry(std::uint8_t system, std::uint32_t attributes) {
    return system == system_unix && ((attributes >> 16) & file_type_mask) == symbolic_link;
}

std::vector<bool> links_kept_as_links(std::span<const StoredLink> links, sys::SameFileKey key) {
    std::unordered_map<std::string, std::string> targets;
    for (const auto& link : links)
        targets[key(link.path)] = link.target;
    std::vector<bool> kept;
    kept.reserve(links.size());
    for (const auto& link : links)
        kept.push_back(stays_in_bundle(link, targets, key));
    return kept;
}

} // namespace lumbrin::install
