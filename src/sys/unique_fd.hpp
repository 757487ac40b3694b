// A file descriptor owned by one scope: closed when the owner goes, never twice.
#pragma once

#include <unistd.h>

namespace lumbrin::sys {

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Closes now and returns close()'s result, so that a late write error can be reported.
    int close() {
        int fd = m_fd;
        m_fd = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

  private:
    int m_fd;
};

} // namespace lumbrin::sys
