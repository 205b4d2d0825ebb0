/*
 * Exercises the socket helpers on a local socket pair, using an empty recv to prove that
 * non-blocking mode took effect.
 */
#include "platform/socket.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/socket_error.h"

namespace vutil::platform {
namespace {

TEST(SocketHelpers, CloseSocketClosesOnceAndSetNonBlockingToggles) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(setNonBlocking(fds[0], 1), 0);
  char byte;
  EXPECT_EQ(recv(fds[0], &byte, 1, 0), -1);
  EXPECT_EQ(lastSocketError(), kSocketErrorWouldBlock);
  EXPECT_EQ(setNonBlocking(fds[0], 0), 0);
  EXPECT_EQ(setNonBlocking(-1, 1), -1);

  int s = fds[0];
  closeSocket(s);
  // closeSocket writes -1 back into the caller's variable, which is how the second call knows
  // there is nothing left to close.
  EXPECT_EQ(s, -1);
  closeSocket(s);  // a closed socket stays closed, nothing else is touched
  EXPECT_EQ(s, -1);
  int other = fds[1];
  closeSocket(other);
}

}  // namespace
}  // namespace vutil::platform
