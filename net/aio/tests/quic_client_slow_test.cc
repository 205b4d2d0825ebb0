// QUICClient's own timers, in real time: keepalives, the 20-second loss of
// the peer, the read time-out that tells a silent peer from one that only
// acknowledges, and the limit on bytes a user leaves unconsumed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/quic_client.h"
#include "net/aio/tests/quic_test_peers.h"
#include "net/aio/tests/udt_test_peers.h"
#include "tests/support/test_support.h"

namespace vnet::aio {
namespace {

using quictest::QuicServerPeer;
using udttest::ClosedAtExit;
using udttest::NetworkLayer;
using udttest::Observer;

class QuicClientTimers : public ::testing::Test {
 protected:
  vutil::ScopedBuildConfigOverride config_{quic::testing::configWithX962()};
  NetworkLayer network_;
  Observer seen_;
  std::shared_ptr<QUICClient> client_ = QUICClient::Create();
  ClosedAtExit<QUICClient> closer_{client_};

  void Connect(QuicServerPeer& server, int64_t readTimeoutMs) {
    client_->SetCallbacks(seen_.Callbacks());
    client_->SetReadTimeout(readTimeoutMs);
    ASSERT_EQ(client_->Connect("127.0.0.1", server.port()), vutil::kOk);
    ASSERT_TRUE(zeltest::waitFor([&] { return seen_.connected.load(); }, 10000));
  }
  // Milliseconds until the first error, which must be code.
  int64_t WaitForError(int code, int timeoutMs) {
    const int64_t start = vutil::steadyClockMs();
    EXPECT_TRUE(zeltest::waitFor([&] { return !seen_.Errors().empty(); }, timeoutMs));
    const int64_t took = vutil::steadyClockMs() - start;
    if (!seen_.Errors().empty()) {
      EXPECT_EQ(seen_.Errors().front(), code);
    }
    return took;
  }
};

TEST_F(QuicClientTimers, KeepalivesLeaveAfterASecondWithoutSending) {
  QuicServerPeer server;
  Connect(server, -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  // One a second once the connection went quiet.
  EXPECT_GE(server.Keepalives(), 2);
  EXPECT_LE(server.Keepalives(), 4);
  EXPECT_TRUE(seen_.Errors().empty());
}

TEST_F(QuicClientTimers, WithTheReadTimeOutOffASilentPeerIsLostAfterTwentySeconds) {
  QuicServerPeer server;
  Connect(server, -1);
  server.SetSilent(true);
  const int64_t took = WaitForError(vutil::kErrConnectionLost, 30000);
  EXPECT_GE(took, 19500);
  EXPECT_LE(took, 22000);
}

TEST_F(QuicClientTimers, TheReadTimeOutTellsASilentPeerFromOneThatOnlyAcknowledges) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "acknowledges only");
    seen_.connected = false;
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      seen_.errors.clear();
    }
    client_->Close();
    client_ = QUICClient::Create();
    QuicServerPeer server(QuicServerPeer::Mode::kAckOnly);
    Connect(server, 3000);
    // A live peer keeps acknowledging the bytes that keep going; the
    // silent one sends only its keepalives (which restart the timer) and
    // then stops.
    std::atomic<bool> stop{silent};
    std::thread writer([&] {
      const std::string chunk(1000, 'q');
      while (!stop) {
        client_->Send(chunk.data(), static_cast<int>(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    if (silent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      server.SetSilent(true);
    }
    const int64_t took = WaitForError(silent ? vutil::kErrPeerSilent : vutil::kErrTimedOut, 10000);
    stop = true;
    writer.join();
    // From the last datagram: the silent peer's last keepalive came up to a
    // second before it fell silent.
    EXPECT_GE(took, silent ? 1900 : 2900);
    EXPECT_LE(took, 4500);
  }
}

TEST_F(QuicClientTimers, AFullReceiveRingFailsAfterFiveSeconds) {
  QuicServerPeer server;
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ASSERT_TRUE(ring->Allocate(4096));
  client_->SetReceiveBuffer(ring);
  Connect(server, -1);
  const std::string data(20000, 'r');  // echoed: more than the ring holds
  ASSERT_TRUE(client_->Send(data.data(), static_cast<int>(data.size())).ok());
  const int64_t took = WaitForError(vutil::kErrDataUnconsumed, 10000);
  EXPECT_GE(took, 4900);
  EXPECT_LE(took, 7000);
}

}  // namespace
}  // namespace vnet::aio
