// Stand-in for <libproc.h>: Apple documents this call only in its open-source Darwin sources
// (xnu, libsyscall/wrappers/libproc/libproc.h: "proc_listchildpids"); the signature below is
// written from that public description. Answers the number of child ids written, or -1.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif
int proc_listchildpids(pid_t ppid, void* buffer, int buffersize);
#ifdef __cplusplus
}
#endif
