// Stand-in for <dispatch/dispatch.h> (Grand Central Dispatch), the calls the launcher uses, as
// documented at developer.apple.com/documentation/dispatch: "dispatch_async(_:_:)",
// "dispatch_get_main_queue()", "dispatch_block_t", "dispatch_queue_t".
#pragma once

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef void (^dispatch_block_t)(void);

#ifdef __cplusplus
extern "C" {
#endif
dispatch_queue_t dispatch_get_main_queue(void);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
#ifdef __cplusplus
}
#endif
