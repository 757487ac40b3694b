#include "install/package.hpp"

#include "install/child_process.hpp"
#include "install/files.hpp"
#include "install/store.hpp"

#include <system_error>

namespace lumbrin::install {

namespace fs = std::filesystem;

void strip_quarantine(const fs::path& dir) {
    (void)run_program("xattr", {"-dr", "com.apple.quarantine", dir.string()}, Lookup::SearchPath);
}

Result<fs::path> install_from_file(const fs::path& managed_dir, const fs::path& archive,
                                   std::string_view expected_sha256, std::string_view tag,
                                   const fs::path& seal_checker) {
    if (auto valid = validate_tag(tag); !valid)
        return std::unexpected(valid.error());
    if (auto verified = verify_sha256(archive, expected_sha256); !verified)
        return std::unexpected(verified.error());

    auto destination = managed_dir / "versions" / fs::path(tag);
    std::error_code error;
    if (fs::exists(destination, error)) {
        // Only a directory (or a link in its place) is removed; anything else there is not
        // a build and stops the installation.
        auto type = fs::symlink_status(destination, error).type();
        if (type != fs::file_type::directory && type != fs::file_type::symlink)
            return std::unexpected(
                io_error(std::make_error_code(std::errc::not_a_directory), destination));
        fs::remove_all(destination, error);
        if (error)
            return std::unexpected(io_error(error, destination));
    }
    if (auto made = make_directories(destination); !made)
        return std::unexpected(made.error());

    auto opened = ZipArchive::open(archive);
    if (!opened)
        return std::unexpected(opened.error());
    if (auto extracted = extract_skipping_junk(*opened, destination); !extracted)
        return std::unexpected(extracted.error());
    strip_quarantine(destination);
    if (auto sealed = verify_bundle_seal(destination, seal_checker); !sealed)
        return std::unexpected(sealed.error());
    if (auto recorded = write_current_atomic(managed_dir, {std::string(tag), destination});
        !recorded)
        return std::unexpected(recorded.error());
    return destination;
}

} // namespace lumbrin::install
