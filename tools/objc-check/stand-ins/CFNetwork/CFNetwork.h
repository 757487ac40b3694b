// Stand-in for <CFNetwork/CFNetwork.h>: the proxy calls and keys the launcher uses, each
// written from its page under developer.apple.com/documentation/cfnetwork/ (named in the
// comment above it).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

// "CFNetworkCopySystemProxySettings()", "CFNetworkCopyProxiesForURL(_:_:)"
CFDictionaryRef CFNetworkCopySystemProxySettings(void);
CFArrayRef CFNetworkCopyProxiesForURL(CFURLRef url, CFDictionaryRef proxySettings);

// "CFProxyAutoConfigurationResultCallback",
// "CFNetworkExecuteProxyAutoConfigurationURL(_:_:_:_:)",
// "CFNetworkExecuteProxyAutoConfigurationScript(_:_:_:_:)"
typedef void (*CFProxyAutoConfigurationResultCallback)(void* client, CFArrayRef proxyList,
                                                       CFErrorRef error);
CFRunLoopSourceRef
CFNetworkExecuteProxyAutoConfigurationURL(CFURLRef proxyAutoConfigURL, CFURLRef targetURL,
                                          CFProxyAutoConfigurationResultCallback cb,
                                          CFStreamClientContext* clientContext);
CFRunLoopSourceRef CFNetworkExecuteProxyAutoConfigurationScript(
    CFStringRef proxyAutoConfigurationScript, CFURLRef targetURL,
    CFProxyAutoConfigurationResultCallback cb, CFStreamClientContext* clientContext);

// Keys of a proxy dictionary ("Property Keys" of CFProxySupport): "kCFProxyTypeKey",
// "kCFProxyHostNameKey", "kCFProxyPortNumberKey", "kCFProxyAutoConfigurationURLKey",
// "kCFProxyAutoConfigurationJavaScriptKey"
extern const CFStringRef kCFProxyTypeKey;
extern const CFStringRef kCFProxyHostNameKey;
extern const CFStringRef kCFProxyPortNumberKey;
extern const CFStringRef kCFProxyAutoConfigurationURLKey;
extern const CFStringRef kCFProxyAutoConfigurationJavaScriptKey;

// Values of kCFProxyTypeKey ("Proxy Types"): "kCFProxyTypeNone", "kCFProxyTypeHTTP",
// "kCFProxyTypeHTTPS", "kCFProxyTypeSOCKS", "kCFProxyTypeAutoConfigurationURL",
// "kCFProxyTypeAutoConfigurationJavaScript"
extern const CFStringRef kCFProxyTypeNone;
extern const CFStringRef kCFProxyTypeHTTP;
extern const CFStringRef kCFProxyTypeHTTPS;
extern const CFStringRef kCFProxyTypeSOCKS;
extern const CFStringRef kCFProxyTypeAutoConfigurationURL;
extern const CFStringRef kCFProxyTypeAutoConfigurationJavaScript;

// Keys of the system settings ("Global Proxy Settings Constants"):
// "kCFNetworkProxiesExceptionsList"
extern const CFStringRef kCFNetworkProxiesExceptionsList;

#ifdef __cplusplus
}
#endif
