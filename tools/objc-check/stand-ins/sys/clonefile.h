// <sys/clonefile.h> as the clonefile(2) manual page of macOS documents it (man 2 clonefile:
// clonefile, clonefileat and fclonefileat, and the flags CLONE_NOFOLLOW and CLONE_NOOWNERCOPY).
// The numbers only keep the names distinct for this check; they are not meant to match the
// system's.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define CLONE_NOFOLLOW 0x0001
#define CLONE_NOOWNERCOPY 0x0002

int clonefile(const char* src, const char* dst, int flags);
int clonefileat(int src_dirfd, const char* src, int dst_dirfd, const char* dst, int flags);
int fclonefileat(int srcfd, int dst_dirfd, const char* dst, int flags);

#ifdef __cplusplus
}
#endif
