// The builds the gate serves: the zips of a builds folder or the sample build, each with its
// digest and size, and the newest of them as the current build.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <stdlib.h>

#include "devgate/state.hpp"
#include "result/try.hpp"

namespace lumbrin::devgate {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> sha256_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path.string());
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected("cannot start SHA-256");
    }
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(),
                                                static_cast<std::size_t>(in.gcount())) != 1) {
            return std::unexpected("SHA-256 failed");
        }
    }
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
        return std::unexpected("SHA-256 failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

// Numeric-aware ordering of version tags ("1.10.0" after "1.9.2"), enough to pick the newest
// zip of a builds folder.
bool version_less(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = a.find_first_not_of("0123456789", i);
            std::size_t ej = b.find_first_not_of("0123456789", j);
            std::string na = a.substr(i, ei == std::string::npos ? std::string::npos : ei - i);
            std::string nb = b.substr(j, ej == std::string::npos ? std::string::npos : ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei == std::string::npos ? a.size() : ei;
            j = ej == std::string::npos ? b.size() : ej;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::expected<Build, std::string> load_build(std::string version, fs::path zip) {
    auto digest = TRY(sha256_of(zip));
    std::error_code ec;
    std::uint64_t size = fs::file_size(zip, ec);
    if (ec) {
        return std::unexpected("cannot read " + zip.string() + ": " + ec.message());
    }
    return Build{std::move(version), std::move(zip), std::move(digest), size};
}

// The zips of a builds folder by version, and the newest version among them (empty when there
// is none).
struct Folder {
    std::map<std::string, Build, std::less<>> builds;
    std::string newest;
};

std::expected<Folder, std::string> scan_builds(const fs::path& dir) {
    Folder folder;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".zip") {
            continue;
        }
        std::string version = entry.path().stem().string();
        if (version.starts_with("Lumbrin-")) {
            version.erase(0, std::string_view("Lumbrin-").size());
        }
        auto build = TRY(load_build(version, entry.path()));
        if (folder.newest.empty() || version_less(folder.newest, version)) {
            folder.newest = version;
        }
        folder.builds[version] = std::move(build);
    }
    if (ec) {
        return std::unexpected("cannot list " + dir.string() + ": " + ec.message());
    }
    return folder;
}

} // namespace

std::expected<void, std::string> load_builds(DevGate::State& state) {
    const Options& options = state.options;
    if (options.builds_dir) {
        auto folder = TRY(scan_builds(*options.builds_dir));
        if (!folder.builds.empty()) {
            state.builds = std::move(folder.builds);
            state.current_version = std::move(folder.newest);
            return {};
        }
    }
    fs::path dir = options.work_dir;
    if (dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "devgate-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            return std::unexpected(std::string("cannot make a work directory: ") +
                                   std::strerror(errno));
        }
        dir = pattern;
        state.owned_work_dir = dir;
    }
    fs::path zip = dir / ("Lumbrin-" + options.sample_version + ".zip");
    TRY(write_sample_build(zip, options.sample_filler));
    auto build = TRY(load_build(options.sample_version, zip));
    state.current_version = options.sample_version;
    state.builds[state.current_version] = std::move(build);
    return {};
}

std::expected<Build, std::string> DevGate::add_build(std::string version, fs::path zip) {
    auto build = load_build(std::move(version), std::move(zip));
    if (!build) {
        return build;
    }
    std::lock_guard lock(m_state->mutex);
    m_state->builds[build->version] = *build;
    m_state->current_version = build->version;
    return build;
}

std::expected<Build, std::string> DevGate::reload_builds() {
    const auto& dir = m_state->options.builds_dir;
    if (!dir) {
        return std::unexpected(std::string("the gate was started without a builds folder"));
    }
    // Read and hashed before the lock is taken, so requests meanwhile are answered as before.
    auto folder = TRY(scan_builds(*dir));
    if (folder.builds.empty()) {
        return std::unexpected("no zip in " + dir->string());
    }
    std::lock_guard lock(m_state->mutex);
    for (auto& [version, build] : folder.builds) {
        m_state->builds[version] = std::move(build);
    }
    m_state->current_version = folder.newest;
    return m_state->builds.at(m_state->current_version);
}

Build DevGate::current_build() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->builds.at(m_state->current_version);
}

} // namespace lumbrin::devgate
