#include "support/machine.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace lumbrin::bench {

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.starts_with("model name")) {
            auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as octal.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool contains(const std::string& mount_point, const std::string& path) {
    if (mount_point == "/")
        return true;
    return path.starts_with(mount_point) &&
           (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

} // namespace

std::string file_system_of(const std::filesystem::path& path) {
    std::error_code error;
    const std::string where = std::filesystem::weakly_canonical(path, error).string();
    if (error)
        return "unknown";
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": the
    // mount point is the fifth field, the type the first after the lone "-".
    std::ifstream mounts("/proc/self/mountinfo");
    std::string best_point, best_type = "unknown";
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        point = unescape(point);
        if (type.empty() || !contains(point, where))
            continue;
        // Later lines mount over earlier ones at the same point.
        if (point.size() >= best_point.size()) {
            best_point = point;
            best_type = type;
        }
    }
    return best_type;
}

} // namespace lumbrin::bench
