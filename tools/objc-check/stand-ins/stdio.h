// The C library's <stdio.h>, then the macOS call the launcher uses that Linux lacks, as the
// rename(2) manual page of macOS documents it (man 2 rename: renamex_np with RENAME_SWAP,
// macOS 10.12 and later). The number only keeps the name distinct for this check; it is not
// meant to match the system's.
#pragma once

#include_next <stdio.h>

#define RENAME_SWAP 0x00000002

#ifdef __cplusplus
extern "C" {
#endif

int renamex_np(const char* from, const char* to, unsigned int flags);

#ifdef __cplusplus
}
#endif
