#include "updater/offer_checks.hpp"

namespace lumbrin::updater {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool is_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

bool is_https(std::string_view url) {
    return starts_with_nocase(url, "https://");
}
bool is_http(std::string_view url) {
    return starts_with_nocase(url, "http://");
}

bool is_token(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

std::string file_name_of(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos)
        return {};
    auto path = rest.substr(path_start);
    return std::string(path.substr(path.rfind('/') + 1));
}

// The artifact must come over http(s), and never over plain http when the update information
// itself came over https.
std::optional<std::string> url_problem(std::string_view url, std::string_view endpoint) {
    if (!is_https(url) && !is_http(url))
        return "the url is not an http(s) address";
    if (is_https(endpoint) && !is_https(url))
        return "the url is not an https address";
    if (!is_file_name(file_name_of(url)))
        return "the url does not end in a file name";
    return std::nullopt;
}

UpdaterError invalid(std::string what) {
    return {UpdaterError::Kind::DocumentInvalid, std::move(what)};
}

} // namespace lumbrin::updater
