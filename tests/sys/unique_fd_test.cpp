/*
 * Checks who closes a descriptor as UniqueFd owners are destroyed, moved, reset, released and
 * closed. Apart from the test of close(), the tests keep the raw number beside the owner and ask
 * the kernel whether it is still open, so a wrong close shows even when the owner's own state
 * looks right.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <utility>

#include "sys/unique_fd.hpp"

namespace lumbrin::sys {
namespace {

bool is_open(int fd) {
    // F_GETFD merely reads the descriptor's flags and fails on a closed number, so asking changes
    // nothing.
    return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor of our own that nothing else in the process holds.
int fresh_fd() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesWhenItsOwnerGoes) {
    const int raw = fresh_fd();
    { UniqueFd fd(raw); }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, MovingHandsTheDescriptorOnWithoutClosingIt) {
    const int raw = fresh_fd();
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    EXPECT_TRUE(is_open(raw));

    UniqueFd third;
    third = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFd, MoveAssignmentClosesWhatItHeldBefore) {
    const int old_raw = fresh_fd();
    // Opened while old_raw is still open, so the two numbers differ; the kernel hands out the
    // lowest free number.
    const int new_raw = fresh_fd();
    UniqueFd owner(old_raw);
    owner = UniqueFd(new_raw);
    EXPECT_FALSE(is_open(old_raw));
    EXPECT_TRUE(is_open(new_raw));
    EXPECT_EQ(owner.get(), new_raw);
}

TEST(UniqueFd, SelfMoveKeepsTheDescriptor) {
    const int raw = fresh_fd();
    UniqueFd owner(raw);
    UniqueFd& alias = owner;
    owner = std::move(alias);
    EXPECT_EQ(owner.get(), raw);
    EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFd, ReleaseGivesUpOwnership) {
    const int raw = fresh_fd();
    {
        UniqueFd owner(raw);
        EXPECT_EQ(owner.release(), raw);
        EXPECT_FALSE(owner.valid());
    }
    // Still open after the owner is gone, so closing it falls to the test.
    EXPECT_TRUE(is_open(raw));
    ::close(raw);
}

TEST(UniqueFd, ResetToTheSameDescriptorKeepsItOpen) {
    const int raw = fresh_fd();
    UniqueFd owner(raw);
    owner.reset(raw);
    EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFd, CloseReportsItsResultOnce) {
    UniqueFd owner(fresh_fd());
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(owner.close(), 0); // nothing left to close, nothing closed twice
    UniqueFd empty;
    EXPECT_EQ(empty.close(), 0);
}

} // namespace
} // namespace lumbrin::sys
