/*
 * Pins the numbers that socket errno values are translated to, first through a table of direct
 * calls and then through a recv that fails on a socket pair.
 */
#include "platform/socket_error.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace vutil::platform {
namespace {

TEST(SocketError, ErrnoValuesMapToTheNumbersTheTransportsTest) {
  struct Case {
    int errnoValue;
    int mapped;
  };
  // Several errno values may share one number, as EINPROGRESS and EALREADY do with 10036. The last
  // four rows pin the fallback: a value without a translation comes back unchanged, so 0 stays 0.
  const Case cases[] = {
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EALREADY, 10036},
      {EMSGSIZE, 10040},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ENETRESET, 10052},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {0, 0},
      {EACCES, EACCES},
      {EPIPE, EPIPE},
      {EBADF, EBADF},
  };
  for (const auto& c : cases) EXPECT_EQ(mapSocketError(c.errnoValue), c.mapped) << c.errnoValue;
  EXPECT_EQ(kSocketErrorWouldBlock, 10035);
  EXPECT_EQ(kSocketErrorConnectionReset, 10054);
}

TEST(SocketError, LastSocketErrorReadsTheFailedCall) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  char byte;
  // Nothing was written to the peer, so the non-blocking recv fails at once. The error is read
  // straight after it, before another call can change errno.
  ASSERT_EQ(::recv(pair[0], &byte, 1, 0), -1);
  EXPECT_EQ(lastSocketError(), kSocketErrorWouldBlock);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace vutil::platform
