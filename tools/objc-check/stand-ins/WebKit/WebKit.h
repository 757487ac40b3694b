// Stand-in for <WebKit/WebKit.h>: the WKWebView classes, protocols and members the launcher's
// window uses, each written from its page under developer.apple.com/documentation/webkit/
// (named in the comment above it). Only what the window calls is declared.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// Apple declares the delegates weak; without ARC (this check) that attribute is refused.
#if __has_feature(objc_arc_weak)
#define LUMBRIN_CHECK_WEAK weak
#else
#define LUMBRIN_CHECK_WEAK assign
#endif

@class WKWebView;
@class WKUserContentController;

// "WKNavigationActionPolicy" (.cancel, .allow)
typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
    WKNavigationActionPolicyCancel,
    WKNavigationActionPolicyAllow,
};

// "WKNavigation"
@interface WKNavigation : NSObject
@end

// "WKWindowFeatures"
@interface WKWindowFeatures : NSObject
@end

// "WKFrameInfo": isMainFrame, request
@interface WKFrameInfo : NSObject
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

// "WKNavigationAction": request
@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

// "WKContentWorld": pageWorld
@interface WKContentWorld : NSObject
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
@end

// "WKScriptMessage": body, frameInfo, name
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@property(nonatomic, readonly, copy) NSString* name;
@end

// "WKScriptMessageHandlerWithReply":
// userContentController(_:didReceive:replyHandler:)
@protocol WKScriptMessageHandlerWithReply <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id reply, NSString* errorMessage))replyHandler;
@end

// "WKUserContentController": addScriptMessageHandler(_:contentWorld:name:) (with reply)
@interface WKUserContentController : NSObject
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandler
                            contentWorld:(WKContentWorld*)world
                                    name:(NSString*)name;
@end

// "WKURLSchemeTask": request, didReceive(_:) (response and data), didFinish(), didFailWithError(_:)
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

// "WKURLSchemeHandler": webView(_:start:), webView(_:stop:)
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

// "WKPreferences": javaScriptCanOpenWindowsAutomatically
@interface WKPreferences : NSObject
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

// "WKWebsiteDataStore": nonPersistent()
@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)nonPersistentDataStore;
@end

// "WKWebViewConfiguration": userContentController, preferences, websiteDataStore,
// setURLSchemeHandler(_:forURLScheme:)
@interface WKWebViewConfiguration : NSObject
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKPreferences* preferences;
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore;
- (void)setURLSchemeHandler:(id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme;
@end

// "WKNavigationDelegate": webView(_:decidePolicyFor:decisionHandler:),
// webView(_:didFinish:), webViewWebContentProcessDidTerminate(_:)
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
@end

// "WKUIDelegate": webView(_:createWebViewWith:for:windowFeatures:)
@protocol WKUIDelegate <NSObject>
@optional
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
@end

// "WKWebView": init(frame:configuration:), navigationDelegate, uiDelegate, isInspectable,
// underPageBackgroundColor (macOS 12), URL, load(_:), reload(),
// callAsyncJavaScript(_:arguments:in:in:completionHandler:)
@interface WKWebView : NSView
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration;
@property(nonatomic, LUMBRIN_CHECK_WEAK) id<WKNavigationDelegate> navigationDelegate;
@property(nonatomic, LUMBRIN_CHECK_WEAK) id<WKUIDelegate> UIDelegate;
@property(nonatomic, getter=isInspectable) BOOL inspectable;
@property(nonatomic, copy) NSColor* underPageBackgroundColor;
@property(nonatomic, readonly, copy) NSURL* URL;
- (WKNavigation*)loadRequest:(NSURLRequest*)request;
- (WKNavigation*)reload;
- (void)callAsyncJavaScript:(NSString*)functionBody
                  arguments:(NSDictionary<NSString*, id>*)arguments
                    inFrame:(WKFrameInfo*)frame
             inContentWorld:(WKContentWorld*)contentWorld
          completionHandler:(void (^)(id result, NSError* error))completionHandler;
@end
