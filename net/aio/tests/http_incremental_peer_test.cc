// Incremental delivery of a large body that arrives in small pieces from a
// loopback peer: the read path copies each byte a bounded number of times,
// however many reads the body takes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "foundation/result_codes.h"
#include "net/aio/http_client.h"
#include "net/aio/manager.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "net/aio/tests/tcp_test_peers.h"

namespace vnet::aio {
namespace {

using test::HttpProbe;
using test::LoopbackListener;

// Sends a 64 MiB body from a loopback handler in writes of kPiece bytes, 16384 of them, and checks
// how many bytes the client's TCP context copied to deliver it. The handler reads one request,
// answers it and then waits for done, which the test sets after reading the copy count.
constexpr size_t kBodySize = 64 * 1024 * 1024;
constexpr size_t kPiece = 4096;

TEST(HttpIncrementalTest, SixtyFourMebibytesInSmallPiecesCostLinearCopying) {
  createAioManagers();
  const std::string body = test::patternBytes(kBodySize);
  std::atomic<bool> done{false};
  LoopbackListener server("127.0.0.1", [&](int fd) {
    std::string request;
    char buffer[4096];
    // The request head may arrive in several reads, so they are joined until the blank line shows
    // up.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    // Turns off Nagle's algorithm, so the kernel does not hold small writes back to merge them.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    for (size_t at = 0; at < body.size(); at += kPiece) {
      if (::send(fd, body.data() + at, std::min(kPiece, body.size() - at), MSG_NOSIGNAL) <= 0) return;
    }
    zeltest::waitFor([&] { return done.load(); }, 60000);
  });
  HttpProbe probe(kTransportTcp, HttpDeliveryMode::kIncremental);
  // Held here, so that its count stays readable after a failure closed it.
  auto context = TCPManager::Instance().FindTcpContext(probe.client->transport().get());
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(probe.client->Connect("127.0.0.1", server.port()), vutil::kOk);
  ASSERT_GE(probe.client->SendRequest("GET", "/large", nullptr, 0), 0);
  const bool finished = probe.recorder->WaitDeliveries(1, 120000);
  uint64_t copied = 0;
  {
    // The count is read under the client's mutex, since the transfer may still be running if the
    // wait timed out.
    RecursiveMutexLock lock(probe.client->Mutex());
    copied = context->copiedBytes;
  }
  // Set before the first ASSERT that follows, because a failed one returns early and would leave
  // the handler waiting for up to 60 seconds.
  done = true;
  ASSERT_TRUE(finished);
  EXPECT_TRUE(probe.recorder->Errors().empty()) << ::testing::PrintToString(probe.recorder->Errors());
  // At most two copies per byte, 134217728 in all. Moving the buffered rest again on each read
  // would go far beyond that.
  EXPECT_LE(copied, 2 * kBodySize) << "copied " << copied << " bytes for a body of " << kBodySize;
  ASSERT_EQ(probe.recorder->Count(), 1u);
  EXPECT_TRUE(probe.recorder->Deliveries()[0] == body) << probe.recorder->Deliveries()[0].size();
}

}  // namespace
}  // namespace vnet::aio
