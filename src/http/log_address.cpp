#include "http/log_address.hpp"

#include <algorithm>
#include <cctype>

namespace lumbrin::http {

namespace {

constexpr std::string_view hidden_query = "?\u2026";

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool ends_address(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
           c == '>';
}

} // namespace

std::string address_for_log(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    const bool had_query = cut != std::string_view::npos && url[cut] == '?';
    url = url.substr(0, cut);
    const auto scheme_end = url.find("://");
    const auto authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto path = url.find('/', authority);
    const auto user_end = url.substr(0, path).rfind('@');
    std::string shown(url);
    if (user_end != std::string_view::npos && user_end >= authority)
        shown = std::string(url.substr(0, authority)) + std::string(url.substr(user_end + 1));
    if (had_query)
        shown += hidden_query;
    return shown;
}

std::string addresses_for_log(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t copied = 0;
    auto mark = text.find("://");
    while (mark != std::string_view::npos) {
        auto start = mark;
        while (start > copied && is_scheme_char(text[start - 1]))
            --start;
        if (start == mark) {
            mark = text.find("://", mark + 3);
            continue;
        }
        auto end = mark + 3;
        while (end < text.size() && !ends_address(text[end]))
            ++end;
        shown.append(text.substr(copied, start - copied));
        shown += address_for_log(text.substr(start, end - start));
        copied = end;
        mark = text.find("://", end);
    }
    shown.append(text.substr(copied));
    return shown;
}

} // namespace lumbrin::http
