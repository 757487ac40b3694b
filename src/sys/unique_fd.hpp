// A file descriptor owned by one scope at a time: closed when its owner goes, never twice, and
// handed on by moving.
#pragma once

#include <unistd.h>

namespace lumbrin::sys {

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // Closes the descriptor held so far and takes `fd` instead.
    void reset(int fd = -1) {
        if (m_fd >= 0 && m_fd != fd)
            ::close(m_fd);
        m_fd = fd;
    }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now and returns close()'s result, so that a late write error can be reported.
    int close() {
        const int fd = release();
        return fd >= 0 ? ::close(fd) : 0;
    }

  private:
    int m_fd;
};

} // namespace lumbrin::sys
