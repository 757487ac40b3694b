#include "install/seal.hpp"

#include "install/child_process.hpp"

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

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct CodePoint {
    char32_t value;
    std::size_t length; // bytes consumed; an invalid sequence consumes its maximal prefix
    bool valid;
};

CodePoint decode_one(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80)
        return {lead, 1, true};
    int length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0xFFFD, 1, false};
    }
    for (int k = 1; k < length; ++k) {
        if (i + k >= s.size())
            return {0xFFFD, static_cast<std::size_t>(k), false};
        unsigned char b = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return {0xFFFD, static_cast<std::size_t>(k), false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, static_cast<std::size_t>(length), true};
}

// Invalid sequences become U+FFFD, one per maximal invalid prefix.
std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto cp = decode_one(bytes, i);
        if (cp.valid)
            out.append(bytes.substr(i, cp.length));
        else
            append_utf8(out, 0xFFFD);
        i += cp.length;
    }
    return out;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto cp = decode_one(text, begin);
        if (!is_white_space(cp.value))
            break;
        begin += cp.length;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        auto cp = decode_one(text, i);
        i += cp.length;
        if (!is_white_space(cp.value))
            end = i;
    }
    return std::string(text.substr(begin, end - begin));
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

Result<void> verify_bundle_seal(const fs::path& dir, const fs::path& checker) {
    for (const auto& bundle : find_app_bundles(dir)) {
        auto outcome =
            run_program(checker.string(), {"--verify", "--deep", "--strict", bundle.string()},
                        Lookup::ExactPath);
        if (!outcome || outcome->success)
            continue;
        auto message = trim(decode_lossy(outcome->error_output));
        if (message.find(unsigned_marker) != std::string::npos)
            continue;
        return std::unexpected(InstallError::seal_invalid(bundle.string(), std::move(message)));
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
