// The saved session in the user's default macOS keychain: one generic-password item with the
// service and account of store.hpp, its data the token's bytes. Mirrors keychain_linux.cpp:
// find the item, change its data in place or add it, delete it by a class/service/account
// query limited to that keychain.
//
// A keychain that cannot be found (none set, or its file gone), or that is locked while no unlock
// prompt may be shown, is reported as "the store cannot be used", as a locked keyring is on Linux.
#if !defined(__APPLE__)
#error "keychain_macos.mm is the macOS keychain backend; other systems build keychain_linux.cpp"
#endif

#include "keychain/store.hpp"
#include "result/try.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

// The SecKeychain* calls are deprecated in favour of SecItem*, but only they address the
// user's default file keychain by name, which is where this item has always lived.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace lumbrin::keychain::store {

namespace {

struct CfReleaser {
    void operator()(CFTypeRef ref) const { CFRelease(ref); }
};
template<typename Ref> using CfPtr = std::unique_ptr<std::remove_pointer_t<Ref>, CfReleaser>;

std::string describe(OSStatus status) {
    CfPtr<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
    if (message) {
        const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(message.get()),
                                                               kCFStringEncodingUTF8) +
                             1;
        std::string text(static_cast<std::size_t>(size), '\0');
        if (CFStringGetCString(message.get(), text.data(), size, kCFStringEncodingUTF8)) {
            text.resize(std::char_traits<char>::length(text.c_str()));
            return text;
        }
    }
    return "keychain error " + std::to_string(status);
}

Failure failure(OSStatus status) {
    switch (status) {
    case errSecNotAvailable:
    case errSecNoDefaultKeychain:
    case errSecNoSuchKeychain: // the default keychain's file has been deleted or moved
        return {Failure::Kind::Unavailable, describe(status)};
    case errSecInteractionNotAllowed: // locked, and no unlock prompt may be shown
        return {Failure::Kind::Locked, describe(status)};
    default:
        return {Failure::Kind::Operation, describe(status)};
    }
}

std::expected<CfPtr<SecKeychainRef>, Failure> open_default_keychain() {
    SecKeychainRef keychain = nullptr;
    const OSStatus status = SecKeychainCopyDomainDefault(kSecPreferencesDomainUser, &keychain);
    if (status != errSecSuccess)
        return std::unexpected(Failure{Failure::Kind::Unavailable, describe(status)});
    return CfPtr<SecKeychainRef>(keychain);
}

CfPtr<CFStringRef> cf_string(std::string_view text) {
    return CfPtr<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

} // namespace

std::expected<std::optional<std::string>, Failure> read_item() {
    auto keychain = TRY(open_default_keychain());
    UInt32 length = 0;
    void* data = nullptr;
    const OSStatus status = SecKeychainFindGenericPassword(
        keychain.get(), static_cast<UInt32>(service.size()), service.data(),
        static_cast<UInt32>(account.size()), account.data(), &length, &data, nullptr);
    if (status == errSecItemNotFound)
        return std::optional<std::string>();
    if (status != errSecSuccess)
        return std::unexpected(failure(status));
    std::string bytes(static_cast<const char*>(data), length);
    SecKeychainItemFreeContent(nullptr, data);
    return std::optional<std::string>(std::move(bytes));
}

std::expected<void, Failure> write_item(std::string_view data) {
    if (data.size() > std::numeric_limits<UInt32>::max())
        return std::unexpected(Failure{Failure::Kind::Operation, "the session is too large"});
    auto keychain = TRY(open_default_keychain());
    SecKeychainItemRef found = nullptr;
    OSStatus status = SecKeychainFindGenericPassword(
        keychain.get(), static_cast<UInt32>(service.size()), service.data(),
        static_cast<UInt32>(account.size()), account.data(), nullptr, nullptr, &found);
    if (status == errSecSuccess) {
        CfPtr<SecKeychainItemRef> item(found);
        status = SecKeychainItemModifyAttributesAndData(
            item.get(), nullptr, static_cast<UInt32>(data.size()), data.data());
    } else if (status == errSecItemNotFound) {
        status = SecKeychainAddGenericPassword(keychain.get(), static_cast<UInt32>(service.size()),
                                               service.data(), static_cast<UInt32>(account.size()),
                                               account.data(), static_cast<UInt32>(data.size()),
                                               data.data(), nullptr);
    }
    if (status != errSecSuccess)
        return std::unexpected(failure(status));
    return {};
}

std::expected<void, Failure> delete_item() {
    auto keychain = TRY(open_default_keychain());
    auto service_ref = cf_string(service);
    auto account_ref = cf_string(account);
    const void* keychains[] = {keychain.get()};
    CfPtr<CFArrayRef> search_list(
        CFArrayCreate(kCFAllocatorDefault, keychains, 1, &kCFTypeArrayCallBacks));
    if (!service_ref || !account_ref || !search_list)
        return std::unexpected(Failure{Failure::Kind::Operation, "out of memory"});
    const void* keys[] = {kSecClass, kSecAttrService, kSecAttrAccount, kSecMatchSearchList};
    const void* values[] = {kSecClassGenericPassword, service_ref.get(), account_ref.get(),
                            search_list.get()};
    CfPtr<CFDictionaryRef> query(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 4,
                                                    &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks));
    if (!query)
        return std::unexpected(Failure{Failure::Kind::Operation, "out of memory"});
    const OSStatus status = SecItemDelete(query.get());
    if (status == errSecSuccess || status == errSecItemNotFound)
        return {};
    return std::unexpected(failure(status));
}

} // namespace lumbrin::keychain::store
