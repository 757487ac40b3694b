// Stand-in for <Block.h>: copying and releasing blocks, as documented in Apple's "Blocks
// Programming Topics" (developer.apple.com/library/archive/documentation/Cocoa/Conceptual/
// Blocks/Articles/bxUsing.html, "Using Blocks": Block_copy, Block_release).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif

#define Block_copy(...) ((__typeof(__VA_ARGS__))_Block_copy((const void*)(__VA_ARGS__)))
#define Block_release(...) _Block_release((const void*)(__VA_ARGS__))
