// Every call below is one macOS lacks; the comment at the end of a line names what the check
// must report there.
#include <sys/epoll.h> // flagged: epoll
#include <sys/random.h> // flagged: getrandom
#include <linux/fs.h> // flagged: a Linux-only header

void offender(int fd, int socket_fd, char* buffer) {
    int ends[2];
    ::pipe2(ends, O_CLOEXEC); // flagged: pipe2
    accept4 (socket_fd, nullptr, nullptr, 0); // flagged: accept4
    ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // flagged: SOCK_CLOEXEC
    ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0); // flagged: SOCK_NONBLOCK
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); // flagged: posix_fadvise
    ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1); // flagged: fallocate
    ::posix_fallocate(fd, 0, 1); // flagged: fallocate
    ::syncfs(fd); // flagged: syncfs
    std::fopen("/proc/self/status", "r"); // flagged: /proc
    fs::directory_iterator("/proc"); // flagged: /proc
    epoll_create1(0); // flagged: epoll
    inotify_init1(0); // flagged: inotify
    eventfd(0, 0); // flagged: eventfd
    memfd_create("x", 0); // flagged: memfd_create
    getrandom(buffer, 1, 0); // flagged: getrandom
    statx(fd, "", 0, 0, nullptr); // flagged: statx
    renameat2(fd, "a", fd, "b", RENAME_EXCHANGE); // flagged: renameat2
    ::open("x", O_RDONLY | O_PATH); // flagged: Linux-only open flags
#if defined(__linux__)
    ::syncfs(fd); // flagged: syncfs
#endif
}
