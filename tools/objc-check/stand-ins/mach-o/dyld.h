// Stand-in for <mach-o/dyld.h>: the one call the launcher uses, as the dyld(3) manual page of
// macOS documents it (man 3 dyld, "_NSGetExecutablePath").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
#ifdef __cplusplus
}
#endif
