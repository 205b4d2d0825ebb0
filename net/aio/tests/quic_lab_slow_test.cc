// QUICClient across a real, slow and lossy wire (netns_lab.h: 20 ms each
// way, 1 % of frames lost each way) to the engine's server role, both on
// sockets made as a punch leaves them: bound, then handed over. Needs root;
// skipped where namespaces cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/result_codes.h"
#include "net/aio/quic_client.h"
#include "net/aio/tests/netns_lab.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/aio/tests/udt_test_peers.h"
#include "net/quic/cipher_suite.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using zeltest::NetnsLab;

// Decimal megabytes, 50,000,000 bytes, in step with the 1e6 divisor of the printed rate.
constexpr size_t kBulkBytes = 50u * 1000 * 1000;

// Hashes the whole string in one go. kFree ends the hash for good, which suits a local object; the
// server peer takes its digest with kSnapshot because it may go on hashing.
quic::Bytes digestOf(const std::string& data) {
  quic::Sha256 hash;
  hash.update(quic::ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  quic::Bytes digest(quic::Sha256::kDigestSize);
  hash.final(digest.data(), quic::Sha256::Final::kFree);
  return digest;
}

TEST(QuicLabTest, FiftyMegabytesEachWayCrossTheLossyWireOverADetachedSocket) {
  NetnsLab lab(20, 1);
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces need root and a kernel that allows them";
  ASSERT_EQ(lab.Start(), "");
  vutil::ScopedBuildConfigOverride config{quic::testing::configWithX962()};
  udttest::NetworkLayer network;

  int leftPort = 0, rightPort = 0;
  const int leftFd = lab.OpenUdpSocket(NetnsLab::kLeft, &leftPort);
  const int rightFd = lab.OpenUdpSocket(NetnsLab::kRight, &rightPort);
  ASSERT_GE(leftFd, 0);
  ASSERT_GE(rightFd, 0);
  // The peer takes rightFd over and closes it in its destructor, so the test itself closes only
  // leftFd.
  quictest::QuicServerPeer server(quictest::QuicServerPeer::Mode::kEcho, rightFd);

  udttest::Observer seen;
  auto client = QUICClient::Create();
  udttest::ClosedAtExit<QUICClient> closer{client};
  client->SetCallbacks(seen.Callbacks());
  client->SetReadTimeout(-1);
  ASSERT_EQ(client->AttachSocket(leftFd), vutil::kOk);
  ASSERT_EQ(client->Connect(NetnsLab::kAddress[NetnsLab::kRight], rightPort), vutil::kOk);
  ASSERT_TRUE(zeltest::waitFor([&] { return seen.connected.load(); }, 15000));

  std::string data(kBulkBytes, '\0');
  // The shifted term adds one every 8192 bytes, so neighbouring blocks differ: byte 0 is 0, while
  // byte 8192 is 1. Without it the pattern would repeat every 256 bytes, and a block delivered in
  // the wrong place could leave the digest unchanged.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + (i >> 13)) & 0xFF);
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  // sent lives outside the lambda, so when Send refuses, the next poll resumes at the first byte
  // not yet taken. A call offers at most 1 MiB and may take less.
  ASSERT_TRUE(zeltest::waitFor(
      [&] {
        while (sent < data.size()) {
          auto r = client->Send(data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)));
          if (!r.ok()) return false;
          sent += static_cast<size_t>(r.value());
        }
        return true;
      },
      900000));
  ASSERT_TRUE(zeltest::waitFor([&] { return seen.Size() == data.size(); }, 900000)) << seen.Size();
  // The clock started before the first Send and stops once the last echoed byte is back, so both
  // directions share this time: 25 s would print 2.00 MB/s.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("quic lab: %zu bytes each way in %.1f s (%.2f MB/s each way)\n", data.size(), seconds,
              data.size() / seconds / 1e6);
  const quic::Bytes expected = digestOf(data);
  // The server hashes bytes as it queues them for echo, before they leave, so its digest is
  // complete once the client holds everything. Comparing both digests tells which direction
  // damaged the data.
  EXPECT_EQ(server.EchoedDigest(), expected);  // what crossed to the server
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(digestOf(seen.data), expected);  // what came back
  }
  EXPECT_TRUE(seen.Errors().empty());
  // Detaching has to come before Close: the descriptor is then the test's again, and it must still
  // be open after the client has closed.
  auto detached = client->DetachSocket();
  ASSERT_TRUE(detached.ok());
  client->Close();
  EXPECT_TRUE(udttest::isOpen(leftFd));
  ::close(leftFd);
}

}  // namespace
}  // namespace vnet::aio
