// Stand-in for <libproc.h>: Apple documents these calls only in its open-source Darwin sources
// (xnu, libsyscall/wrappers/libproc/libproc.h: "proc_listchildpids", "proc_listallpids",
// "proc_pidpath"; bsd/sys/proc_info.h: PROC_PIDPATHINFO_MAXSIZE, four times MAXPATHLEN); the
// declarations below are written from that public description. proc_listchildpids and
// proc_listallpids answer the number of ids written, or -1; proc_pidpath the length of the path
// written, or 0 with errno set.
//
// proc_pidinfo (same header) with the flavour PROC_PIDVNODEPATHINFO (bsd/sys/proc_info.h)
// fills a struct proc_vnodepathinfo: the process's current directory (pvi_cdir) and root
// directory (pvi_rdir), each a struct vnode_info_path whose vip_path holds the path in
// MAXPATHLEN bytes after a struct vnode_info describing the vnode. It answers the number of
// bytes written, 0 or less on failure. The members of struct vnode_info are left out here: the
// check compiles callers, it never runs them.
#pragma once

#include <stdint.h>
#include <sys/param.h>
#include <sys/types.h>

#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)
#define PROC_PIDVNODEPATHINFO 9

struct vnode_info {
    char vi_left_out;
};
struct vnode_info_path {
    struct vnode_info vip_vi;
    char vip_path[MAXPATHLEN];
};
struct proc_vnodepathinfo {
    struct vnode_info_path pvi_cdir;
    struct vnode_info_path pvi_rdir;
};

#ifdef __cplusplus
extern "C" {
#endif
int proc_listchildpids(pid_t ppid, void* buffer, int buffersize);
int proc_listallpids(void* buffer, int buffersize);
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
#ifdef __cplusplus
}
#endif
