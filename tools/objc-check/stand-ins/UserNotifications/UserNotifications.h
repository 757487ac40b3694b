// Stand-in for <UserNotifications/UserNotifications.h>: the classes and members the launcher's
// notices use, each written from its page under
// developer.apple.com/documentation/usernotifications/ (named in the comment above it). Only
// what the launcher calls is declared.
#pragma once

#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

// "UNAuthorizationOptions" (.badge, .sound, .alert)
typedef NS_OPTIONS(NSUInteger, UNAuthorizationOptions) {
    UNAuthorizationOptionBadge = 1 << 0,
    UNAuthorizationOptionSound = 1 << 1,
    UNAuthorizationOptionAlert = 1 << 2,
};

// "UNNotificationContent": title, body
@interface UNNotificationContent : NSObject <NSCopying>
@property(nonatomic, readonly, copy) NSString* title;
@property(nonatomic, readonly, copy) NSString* body;
@end

// "UNMutableNotificationContent": title, body
@interface UNMutableNotificationContent : UNNotificationContent
@property(nonatomic, copy) NSString* title;
@property(nonatomic, copy) NSString* body;
@end

// "UNNotificationTrigger"
@interface UNNotificationTrigger : NSObject
@end

// "UNNotificationRequest": init(identifier:content:trigger:)
@interface UNNotificationRequest : NSObject
+ (instancetype)requestWithIdentifier:(NSString*)identifier
                              content:(UNNotificationContent*)content
                              trigger:(nullable UNNotificationTrigger*)trigger;
@end

// "UNUserNotificationCenter": current(), requestAuthorization(options:completionHandler:),
// add(_:withCompletionHandler:)
@interface UNUserNotificationCenter : NSObject
+ (UNUserNotificationCenter*)currentNotificationCenter;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler;
- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler;
@end

NS_ASSUME_NONNULL_END
