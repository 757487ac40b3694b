#include "install/seal.hpp"

#include "install/child_process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

#include <system_error>

namespace lumbrin::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unsigned_marker = "not signed at all";

bool is_bundle_name(const fs::path& path) {
    return path.extension() == ".app";
}

// Entries of `dir` that are directories, following symbolic links, in listing order.
std::vector<fs::path> subdirectories(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error)
        return found;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        std::error_code status_error;
        if (it->is_directory(status_error))
            found.push_back(it->path());
        if (error)
            break;
    }
    return found;
}

} // namespace

std::vector<fs::path> find_app_bundles(const fs::path& dir) {
    std::vector<fs::path> bundles;
    for (const auto& entry : subdirectories(dir)) {
        if (is_bundle_name(entry)) {
            bundles.push_back(entry);
            continue;
        }
        for (const auto& inner : subdirectories(entry)) {
            if (is_bundle_name(inner))
                bundles.push_back(inner);
        }
    }
    return bundles;
}

disk::Result<void> verify_bundle_seal(const fs::path& dir, const fs::path& checker) {
    for (const auto& bundle : find_app_bundles(dir)) {
        auto outcome =
            run_program(checker.string(), {"--verify", "--deep", "--strict", bundle.string()},
                        Lookup::ExactPath);
        if (!outcome || outcome->success)
            continue;
        auto message =
            std::string(text::trim_white_space(text::to_valid_utf8(outcome->error_output)));
        if (message.find(unsigned_marker) != std::string::npos)
            continue;
        return std::unexpected(
            disk::InstallError::seal_invalid(bundle.string(), std::move(message)));
    }
    return {};
}

bool is_install_healthy(const fs::path& build_dir, const fs::path& checker) {
    std::error_code error;
    auto status = fs::status(build_dir, error);
    if (status.type() == fs::file_type::not_found)
        return false;
    return verify_bundle_seal(build_dir, checker).has_value();
}

} // namespace lumbrin::install
