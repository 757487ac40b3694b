// The window on macOS: Cocoa with WKWebView. Mirrors window_gtk.cpp hook for hook; compiled
// only on Apple platforms (Objective-C++ with ARC). The application's delegate, which ends the
// run, is app_delegate_cocoa.mm; the menu bar is menu_cocoa.mm.
#if !defined(__APPLE__)
#error "window_cocoa.mm is the macOS window; Linux builds window_gtk.cpp"
#endif

#include "shell/window.hpp"

#include <atomic>
#include <string>

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include "lumbrin/config.hpp"
#include "shell/app_delegate_cocoa.hpp"
#include "shell/menu_cocoa.hpp"
#include "shell/page_files.hpp"
#include "shell/page_loss.hpp"
#include "shell/system_notices.hpp"
#include "shell/text_cocoa.hpp"
#include "shell/window_hooks.hpp"
#include "sys/diagnostics.hpp"

@class LumbrinWebDelegate;

namespace lumbrin::shell {
namespace {

class CocoaReply final : public Reply {
  public:
    explicit CocoaReply(void (^handler)(id, NSString*)) : m_handler([handler copy]) {}

    // The bridge may drop the last reference on a worker thread, but WebKit's reply block
    // belongs to the main thread: it is handed there, without a reference left behind here,
    // and released by the main queue.
    ~CocoaReply() override {
        if (NSThread.isMainThread)
            return;
        void* handler = (__bridge_retained void*)m_handler;
        m_handler = nil;
        dispatch_async(dispatch_get_main_queue(), ^{
          (void)(__bridge_transfer id)handler;
        });
    }

    void resolve(const std::string& json) override {
        NSData* data = [NSData dataWithBytes:json.data() length:json.size()];
        id value = [NSJSONSerialization JSONObjectWithData:data
                                                   options:NSJSONReadingFragmentsAllowed
                                                     error:nil];
        m_handler(value ?: [NSNull null], nil);
    }
    void reject(const std::string& text) override { m_handler(nil, ns(text)); }

  private:
    void (^m_handler)(id, NSString*);
};

class CocoaHost final : public Host {
  public:
    CocoaHost(NSWindow* window, WKWebView* view)
        : m_window(window), m_view(view), m_notices([window] {
              [NSApp activateIgnoringOtherApps:YES];
              [window makeKeyAndOrderFront:nil];
          }) {}

    void close() { m_closed = true; }

    void dispatch(std::function<void()> task) override {
        if (m_closed)
            return;
        auto* pending = new std::function<void()>(std::move(task));
        dispatch_async(dispatch_get_main_queue(), ^{
          (*pending)();
          delete pending;
        });
    }

    void deliver_event(const std::string& name, const std::string& payload_json,
                       std::function<void()> done) override {
        // The arguments travel as a dictionary: the body is a constant, nothing is spliced.
        static NSString* body =
            @"const listener = window.__lumbrinEvent;"
            @"if (typeof listener === 'function') listener(name, JSON.parse(payload));";
        auto* finished = new std::function<void()>(std::move(done));
        [m_view callAsyncJavaScript:body
                          arguments:@{@"name" : ns(name), @"payload" : ns(payload_json)}
                            inFrame:nil
                     inContentWorld:WKContentWorld.pageWorld
                  completionHandler:^(id, NSError*) {
                    (*finished)();
                    delete finished;
                  }];
    }

    void show_message(const MessageDialog& spec,
                      std::function<void(std::string label)> done) override {
        NSAlert* alert = [[NSAlert alloc] init];
        alert.messageText = ns(spec.title);
        alert.informativeText = ns(spec.message);
        alert.alertStyle =
            spec.kind == DialogKind::Error ? NSAlertStyleCritical : NSAlertStyleInformational;
        [alert addButtonWithTitle:ns(spec.ok_label)]; // NSAlertFirstButtonReturn, the default
        if (spec.cancel_label) {
            // AppKit gives Escape only to a button titled "Cancel"; ours has the page's label.
            NSButton* cancel = [alert addButtonWithTitle:ns(*spec.cancel_label)];
            cancel.keyEquivalent = @"\033";
        }
        std::string ok = spec.ok_label;
        std::string dismissed = spec.cancel_label.value_or(spec.ok_label);
        auto* pending = new std::function<void(std::string)>(std::move(done));
        [alert beginSheetModalForWindow:m_window
                      completionHandler:^(NSModalResponse response) {
                        (*pending)(response == NSAlertFirstButtonReturn ? ok : dismissed);
                        delete pending;
                      }];
    }

    bool in_front() const override { return NSApp.isActive && m_window.isKeyWindow; }

    void post_notice(const Notice& notice) override { m_notices.post(notice); }

    // The Dock shows the application's icon with a bar under it while the game downloads; the
    // tile's own drawing comes back when the view is taken away.
    void show_download_progress(std::optional<int> percent) override {
        NSDockTile* tile = NSApp.dockTile;
        if (!percent) {
            tile.contentView = nil;
            [tile display];
            return;
        }
        if (!m_dock_icon) {
            const NSSize size = tile.size;
            m_dock_icon =
                [[NSImageView alloc] initWithFrame:NSMakeRect(0, 0, size.width, size.height)];
            m_dock_icon.image = NSApp.applicationIconImage;
            m_dock_bar = [[NSProgressIndicator alloc]
                initWithFrame:NSMakeRect(size.width * 0.1, size.height * 0.05, size.width * 0.8,
                                         size.height * 0.15)];
            m_dock_bar.indeterminate = NO;
            m_dock_bar.minValue = 0;
            m_dock_bar.maxValue = 100;
            [m_dock_icon addSubview:m_dock_bar];
        }
        m_dock_bar.doubleValue = *percent;
        tile.contentView = m_dock_icon;
        [tile display];
    }

  private:
    NSWindow* m_window;
    WKWebView* m_view;
    std::atomic<bool> m_closed = false;
    SystemNotices m_notices;
    NSImageView* m_dock_icon = nil;
    NSProgressIndicator* m_dock_bar = nil;
};

struct Window {
    WindowOptions options;
    std::shared_ptr<CocoaHost> host;
    std::shared_ptr<Bridge> bridge;
    ReloadBudget reloads;
    // NSApplication and WKWebView hold their delegates weakly: these strong references are
    // what keeps them, and with them the navigation lock-down, alive.
    LumbrinAppDelegate* app_delegate = nil;
    LumbrinWebDelegate* web_delegate = nil;
};

} // namespace
} // namespace lumbrin::shell

using lumbrin::shell::Window;

@interface LumbrinPageScheme : NSObject <WKURLSchemeHandler>
@end

@implementation LumbrinPageScheme
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
    using namespace lumbrin::shell;
    NSURL* url = task.request.URL;
    const PageFile* file = is_same_origin(utf8(url.absoluteString), page_origin)
                               ? find_page_file(utf8(url.path))
                               : nullptr;
    static const char not_found[] = "not found";
    NSData* body = file ? [NSData dataWithBytesNoCopy:const_cast<unsigned char*>(file->data)
                                               length:file->size
                                         freeWhenDone:NO]
                        : [NSData dataWithBytes:not_found length:sizeof not_found - 1];
    NSDictionary* headers = @{
        @"Content-Type" : file ? ns(file->content_type) : @"text/plain",
        @"Content-Length" : [NSString stringWithFormat:@"%lu", (unsigned long)body.length],
        @"Content-Security-Policy" : ns(content_security_policy),
        @"X-Content-Type-Options" : @"nosniff",
    };
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                              statusCode:file ? 200 : 404
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:headers];
    [task didReceiveResponse:response];
    [task didReceiveData:body];
    [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
}
@end

@interface LumbrinMessages : NSObject <WKScriptMessageHandlerWithReply>
@property(nonatomic) Window* window;
@end

@implementation LumbrinMessages
- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id, NSString*))replyHandler {
    using namespace lumbrin::shell;
    // Only the main frame's page counts as the launcher's page; a frame inside it never does.
    std::string uri = message.frameInfo.isMainFrame
                          ? utf8(message.frameInfo.request.URL.absoluteString)
                          : std::string();
    // A body that is not a JSON object (a string, a date) goes on as nothing, which the bridge
    // refuses as malformed; dataWithJSONObject would throw on it.
    NSData* data = [NSJSONSerialization isValidJSONObject:message.body]
                       ? [NSJSONSerialization dataWithJSONObject:message.body options:0 error:nil]
                       : nil;
    std::string json =
        data ? std::string(static_cast<const char*>(data.bytes), data.length) : std::string();
    self.window->bridge->receive(uri, json, std::make_shared<CocoaReply>(replyHandler));
}
@end

// Only the launcher's own origin is ever shown; links elsewhere and new windows go nowhere.
@interface LumbrinWebDelegate : NSObject <WKNavigationDelegate, WKUIDelegate>
@property(nonatomic) Window* window;
@end

@implementation LumbrinWebDelegate
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    bool allowed = lumbrin::shell::is_same_origin(
        lumbrin::shell::utf8(action.request.URL.absoluteString), self.window->options.origin);
    decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
    return nil;
}

// The view stays transparent (the window's background, the page's colour, shows through) until
// its page has loaded and painted: WKWebView draws a white background of its own until the
// page's first frame, and its public API has no switch for that. Two animation frames after
// the load the page's first screen is on screen; then the view is shown. The test build's smoke
// run ends here (window_hooks.hpp).
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
    if (lumbrin::shell::hooks::close_after_first_navigation())
        lumbrin::shell::stop_run_loop();
    [webView callAsyncJavaScript:@"await new Promise((painted) => "
                                 @"requestAnimationFrame(() => requestAnimationFrame(painted)));"
                       arguments:@{}
                         inFrame:nil
                  inContentWorld:WKContentWorld.pageWorld
               completionHandler:^(id, NSError*) {
                 webView.alphaValue = 1;
               }];
}

// A web content process that crashed or was ended by the system leaves a blank view; the
// launcher's page starts again from its loading screen, hidden until it has painted. A page
// that keeps losing its process is not reloaded forever (page_loss.hpp): the player is told and
// the launcher quits.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    using namespace lumbrin::shell;
    lumbrin::sys::diagnostic(lumbrin::config::product_name, ": the page's web process ended");
    webView.alphaValue = 0;
    if (self.window->reloads.allow_reload()) {
        NSURL* start = [NSURL URLWithString:ns(self.window->options.start_uri)];
        [webView loadRequest:[NSURLRequest requestWithURL:start]];
        return;
    }
    self.window->host->show_message(page_lost_dialog(), [](std::string) { stop_run_loop(); });
}
@end

namespace lumbrin::shell {

// WebDriver automation is WebKitGTK's (options.automation); safaridriver cannot drive an
// embedded WKWebView, so the flag has no effect here.
int run_window(int, char**, const WindowOptions& options, const AttachBridge& attach) {
    @autoreleasepool {
        NSApplication* app = [NSApplication sharedApplication];
        if (!app) {
            sys::diagnostic(config::product_name, ": cannot start the application");
            return 1;
        }
        [app setActivationPolicy:NSApplicationActivationPolicyRegular];
        app.mainMenu = default_menu(app);

        // Lives until the process ends: workers may still hold the host after the loop stops.
        auto* window = new Window{options, nullptr, nullptr, {}};
        window->app_delegate = [[LumbrinAppDelegate alloc] init];
        app.delegate = window->app_delegate;

        WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
        [configuration setURLSchemeHandler:[[LumbrinPageScheme alloc] init]
                              forURLScheme:ns(page_scheme)];
        LumbrinMessages* messages = [[LumbrinMessages alloc] init];
        messages.window = window;
        [configuration.userContentController
            addScriptMessageHandlerWithReply:messages
                                contentWorld:WKContentWorld.pageWorld
                                        name:ns(message_handler)];
        configuration.preferences.javaScriptCanOpenWindowsAutomatically = NO;
        // The page keeps nothing: no cookies, storage or cache on disk.
        configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];

        NSWindow* main_window = [[NSWindow alloc]
            initWithContentRect:NSMakeRect(0, 0, 800, 600)
                      styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                NSWindowStyleMaskMiniaturizable
                        backing:NSBackingStoreBuffered
                          defer:NO];
        WKWebView* view = [[WKWebView alloc] initWithFrame:NSMakeRect(0, 0, 800, 600)
                                             configuration:configuration];
        if (!main_window || !view) {
            sys::diagnostic(config::product_name, ": cannot open the window");
            return 1;
        }
        if (@available(macOS 13.3, *))
            view.inspectable = options.developer_tools ? YES : NO;
        window->web_delegate = [[LumbrinWebDelegate alloc] init];
        window->web_delegate.window = window;
        view.navigationDelegate = window->web_delegate;
        view.UIDelegate = window->web_delegate;

        // No frame of another colour: the window is the page's colour from its first frame and
        // dark like the page (title bar and sheets included), and the view shows only once the
        // page has painted (didFinishNavigation).
        const Rgb rgb = page_background();
        NSColor* background = [NSColor colorWithSRGBRed:rgb.red / 255.0
                                                  green:rgb.green / 255.0
                                                   blue:rgb.blue / 255.0
                                                  alpha:1.0];
        main_window.backgroundColor = background;
        main_window.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
        if (@available(macOS 12.0, *))
            view.underPageBackgroundColor = background;
        view.alphaValue = 0;

        main_window.identifier = @"main";
        main_window.title = ns(config::product_name);
        main_window.releasedWhenClosed = NO;
        main_window.delegate = window->app_delegate;
        main_window.contentView = view;
        [main_window center];

        window->host = std::make_shared<CocoaHost>(main_window, view);
        window->bridge = attach(window->host);

        NSURL* start = [NSURL URLWithString:ns(options.start_uri)];
        [view loadRequest:[NSURLRequest requestWithURL:start]];
        [main_window makeKeyAndOrderFront:nil];
        [app activateIgnoringOtherApps:YES];
        [app run];
        window->host->close();
    }
    return 0;
}

} // namespace lumbrin::shell
