// Stand-in for <Security/Security.h>: the keychain calls, keys and result codes the launcher
// uses, each written from its page under developer.apple.com/documentation/security/ (named in
// the comment above it). The result codes carry the values that "Security Framework Result
// Codes" lists.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// "Security Framework Result Codes"
enum {
    errSecSuccess = 0,
    errSecNotAvailable = -25291,
    errSecNoSuchKeychain = -25294,
    errSecItemNotFound = -25300,
    errSecNoDefaultKeychain = -25307,
    errSecInteractionNotAllowed = -25308,
};

// "SecCopyErrorMessageString(_:_:)"
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

// "SecKeychainRef", "SecKeychainItemRef", "SecKeychainAttributeList",
// "SecPreferencesDomain" (kSecPreferencesDomainUser)
typedef struct __SecKeychain* SecKeychainRef;
typedef struct __SecKeychainItem* SecKeychainItemRef;
typedef struct SecKeychainAttributeList SecKeychainAttributeList;
typedef int SecPreferencesDomain;
enum {
    kSecPreferencesDomainUser = 0,
    kSecPreferencesDomainSystem,
    kSecPreferencesDomainCommon,
    kSecPreferencesDomainDynamic,
};

// "SecKeychainCopyDomainDefault(_:_:)"
OSStatus SecKeychainCopyDomainDefault(SecPreferencesDomain domain, SecKeychainRef* keychain);

// "SecKeychainFindGenericPassword(_:_:_:_:_:_:_:_:)"
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength,
                                        void** passwordData, SecKeychainItemRef* itemRef);

// "SecKeychainAddGenericPassword(_:_:_:_:_:_:_:_:)"
OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef);

// "SecKeychainItemModifyAttributesAndData(_:_:_:_:)"
OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef itemRef,
                                                const SecKeychainAttributeList* attrList,
                                                UInt32 length, const void* data);

// "SecKeychainItemFreeContent(_:_:)"
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

// "SecItemDelete(_:)"
OSStatus SecItemDelete(CFDictionaryRef query);

// Item class keys and values: "kSecClass", "kSecClassGenericPassword"; attribute keys:
// "kSecAttrService", "kSecAttrAccount"; search keys: "kSecMatchSearchList"
extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassGenericPassword;
extern const CFStringRef kSecAttrService;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecMatchSearchList;

#ifdef __cplusplus
}
#endif
