// What each platform's credential store provides to keychain.cpp: raw access to the one item,
// with failures sorted into "the store cannot be used", "the item's keyring is locked" and "this
// operation failed". The texts
// around the descriptions, and the rules about blank tokens, live in keychain.cpp.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::keychain::store {

inline constexpr std::string_view shipped_service = "com.tallowgames.lumbrin";
// Test builds keep an item of their own, so running the suites on a developer's machine never
// signs its player out nor reads their session.
inline constexpr std::string_view test_service = "com.tallowgames.lumbrin.tests";
// The one this build uses: service.cpp in the shipped library, service_automation.cpp in the
// test build.
extern const std::string_view service;
inline constexpr std::string_view account = "session";

struct Failure {
    // Locked is told apart from Unavailable because trying again cannot help it.
    enum class Kind { Unavailable, Locked, Operation };
    Kind kind;
    std::string description;
};

// The item's data, byte for byte, or nothing when there is no item.
std::expected<std::optional<std::string>, Failure> read_item();
// Replaces the data of the existing item, or adds the item when there is none.
std::expected<void, Failure> write_item(std::string_view data);
// Deletes the item; no item is success.
std::expected<void, Failure> delete_item();

} // namespace lumbrin::keychain::store
