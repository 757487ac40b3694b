// Names and texts that only look like what macOS lacks: nothing here may be reported.
// pipe2(ends, O_CLOEXEC) in a comment, and /* SOCK_CLOEXEC, syncfs(fd), "/proc/self" */
#include <sys/socket.h>

int my_pipe2(int* ends);
int pipe2_count = 0;
const char* process_path = "/process/self";
const char* procedure = "/procedures";
const char* words = "epoll_wait and pipe2( are mentioned in this text";

void lookalikes(int fd, int* ends) {
    my_pipe2(ends);
    ::pipe(ends);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fsync(fd);
    int sock_cloexec = 0;
    (void)sock_cloexec;
}
