// Stand-in for <libproc.h>: Apple documents these calls only in its open-source Darwin sources
// (xnu, libsyscall/wrappers/libproc/libproc.h: "proc_listchildpids", "proc_listallpids",
// "proc_pidpath"; bsd/sys/proc_info.h: PROC_PIDPATHINFO_MAXSIZE, four times MAXPATHLEN); the
// declarations below are written from that public description. proc_listchildpids and
// proc_listallpids answer the number of ids written, or -1; proc_pidpath the length of the path
// written, or 0 with errno set.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)

#ifdef __cplusplus
extern "C" {
#endif
int proc_listchildpids(pid_t ppid, void* buffer, int buffersize);
int proc_listallpids(void* buffer, int buffersize);
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
#ifdef __cplusplus
}
#endif
