#include "install/store.hpp"

namespace lumbrin::install {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

disk::Result<void> validate_tag(std::string_view tag) {
    auto rest = tag;
    if (rest.starts_with('v'))
        rest.remove_prefix(1);
    bool valid = !rest.empty() && is_digit(rest.front());
    for (char c : rest)
        valid = valid && (is_digit(c) || c == '.');
    if (!valid)
        return std::unexpected(disk::InstallError::invalid_tag(std::string(tag)));
    return {};
}

} // namespace lumbrin::install
