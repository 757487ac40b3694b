#include "keychain/keychain.hpp"

#include <cstdint>

#include "keychain/store.hpp"

namespace lumbrin::keychain {

namespace {

constexpr std::string_view unavailable_prefix = "the OS credential store is unavailable: ";

// One code point of valid UTF-8 starting at `text[i]`, or nothing; advances `i` past it.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - i < length)
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    i += length;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!next_code_point(text, i))
            return false;
    }
    return true;
}

// The Unicode White_Space property, so that a token of no-break or ideographic spaces counts
// as blank just like one of ASCII spaces.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Empty or only white space. Bytes that are not UTF-8 are not white space.
bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto cp = next_code_point(text, i);
        if (!cp || !is_white_space(*cp))
            return false;
    }
    return true;
}

std::string failure_text(const store::Failure& failure, std::string_view operation_prefix) {
    switch (failure.kind) {
    case store::Failure::Kind::Unavailable:
        return std::string(unavailable_prefix) + failure.description;
    case store::Failure::Kind::Operation:
        return std::string(operation_prefix) + failure.description;
    }
    return std::string(operation_prefix) + failure.description;
}

} // namespace

std::expected<std::optional<std::string>, std::string> load_session() {
    auto item = store::read_item();
    if (!item)
        return std::unexpected(failure_text(item.error(), "could not read the saved sign-in: "));
    if (!*item)
        return std::nullopt;
    std::string& data = **item;
    if (!is_valid_utf8(data))
        return std::unexpected(std::string("could not read the saved sign-in: the saved data is "
                                           "not valid UTF-8 text"));
    if (is_blank(data))
        return std::nullopt;
    return std::move(data);
}

std::expected<void, std::string> store_session(std::string_view token) {
    if (is_blank(token))
        return std::unexpected(std::string("the gate returned an empty session"));
    // Saving bytes that load_session would then refuse to read would lose the sign-in later
    // instead of now.
    if (!is_valid_utf8(token))
        return std::unexpected(
            std::string("could not save the sign-in: the session is not valid UTF-8 text"));
    auto written = store::write_item(token);
    if (!written)
        return std::unexpected(failure_text(written.error(), "could not save the sign-in: "));
    return {};
}

std::expected<void, std::string> clear_session() {
    auto deleted = store::delete_item();
    if (!deleted)
        return std::unexpected(
            failure_text(deleted.error(), "could not clear the saved sign-in: "));
    return {};
}

} // namespace lumbrin::keychain
