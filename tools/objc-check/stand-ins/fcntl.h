// The C library's <fcntl.h>, then the macOS commands the launcher uses that Linux lacks, as the
// fcntl(2) manual page of macOS documents them (man 2 fcntl: F_FULLFSYNC, F_RDAHEAD, F_NOCACHE,
// F_PREALLOCATE with its fstore_t argument). The numbers only keep the names distinct for this
// check; they are not meant to match the system's.
#pragma once

#include_next <fcntl.h>

#include <sys/types.h>

#define F_FULLFSYNC 1051
#define F_RDAHEAD 1045
#define F_NOCACHE 1048
#define F_PREALLOCATE 1042
#define F_ALLOCATECONTIG 0x2
#define F_ALLOCATEALL 0x4
#define F_PEOFPOSMODE 3
#define F_VOLPOSMODE 4

typedef struct fstore {
    unsigned int fst_flags;
    int fst_posmode;
    off_t fst_offset;
    off_t fst_length;
    off_t fst_bytesalloc;
} fstore_t;
