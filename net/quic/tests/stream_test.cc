#include <gtest/gtest.h>

#include <numeric>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/quic/tests/engine_pair.h"

namespace vnet::quic {
namespace {

using testing::configWithX962;
using testing::EnginePair;
using testing::LinkShape;

Bytes numbered(size_t n, uint8_t salt) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + salt) ^ (i >> 9));
  return b;
}

TEST(QuicRangeSet, MergesSplitsAndCuts) {
  RangeSet set;
  set.add(10, 20);
  set.add(30, 40);
  set.add(20, 30);  // touching on both sides: one range
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.front(), 10u);
  EXPECT_EQ(set.back(), 40u);
  set.remove(15, 25);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(14));
  EXPECT_FALSE(set.contains(15));
  EXPECT_FALSE(set.contains(24));
  EXPECT_TRUE(set.contains(25));
  set.removeBelow(30);
  EXPECT_EQ(set.front(), 30u);
  set.add(0, 100);
  EXPECT_EQ(set.size(), 1u);
}

TEST(QuicReceiveBuffer, PutsFramesBackInOrder) {
  const Bytes data = numbered(100, 3);
  ByteView v(data);
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> frames;  // offset, length
  };
  const Case cases[] = {
      {"in order", {{0, 50}, {50, 50}}},
      {"reversed", {{75, 25}, {50, 25}, {25, 25}, {0, 25}}},
      {"overlaps and repeats", {{10, 30}, {0, 20}, {0, 20}, {35, 65}, {20, 30}}},
      {"a longer copy at the same offset", {{60, 10}, {60, 40}, {0, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveBuffer buffer;
    for (const auto& [offset, length] : c.frames) {
      ASSERT_EQ(buffer.onData(offset, v.subspan(offset, length), 1000), 0);
    }
    ASSERT_EQ(buffer.readable().size(), 100u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.readable().begin()));
    EXPECT_EQ(buffer.pendingBytes(), 0u);
  }
}

TEST(QuicReceiveBuffer, RefusesBytesBeyondTheCreditAndKeepsWhatIsUnconsumed) {
  const Bytes data = numbered(100, 1);
  ReceiveBuffer buffer;
  EXPECT_EQ(buffer.onData(0, ByteView(data).first(60), 60), 0);
  EXPECT_EQ(buffer.onData(50, ByteView(data).subspan(50, 11), 60), vutil::kErrQuicFlowControl);
  buffer.consume(10);
  EXPECT_EQ(buffer.readable().size(), 50u);
  EXPECT_EQ(buffer.readable()[0], data[10]);
  EXPECT_EQ(buffer.consumed(), 10u);
}

TEST(QuicSendBuffer, SendsLostBytesFirstAndReleasesWhatIsAcknowledged) {
  const Bytes data = numbered(300, 2);
  SendBuffer buffer;
  buffer.write(data);
  uint64_t offset = 0;
  size_t length = 0;
  for (uint64_t at : {0u, 100u, 200u}) {
    ASSERT_TRUE(buffer.next(1000, 100, offset, length));
    EXPECT_EQ(offset, at);
    buffer.markSent(offset, length);
  }
  EXPECT_FALSE(buffer.next(1000, 100, offset, length));
  buffer.onAcked(100, 100);
  buffer.onLost(0, 100);
  buffer.onLost(100, 100);  // acknowledged meanwhile: not sent again
  ASSERT_TRUE(buffer.next(1000, 100, offset, length));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 100u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, buffer.view(offset, length).begin()));
  buffer.markSent(0, 100);
  EXPECT_FALSE(buffer.next(1000, 100, offset, length));
  EXPECT_EQ(buffer.buffered(), 200u);
  buffer.onAcked(0, 100);
  buffer.onAcked(200, 100);
  EXPECT_EQ(buffer.buffered(), 0u);
  // The credit bounds new bytes.
  buffer.write(data);
  ASSERT_TRUE(buffer.next(350, 100, offset, length));
  EXPECT_EQ(offset, 300u);
  EXPECT_EQ(length, 50u);
}

class QuicStream : public ::testing::Test {
 protected:
  vutil::ScopedBuildConfigOverride config_{configWithX962()};
  vutil::ManualClock clock_;
  vutil::ScopedClockOverride clockOverride_{clock_};
};

// Moves `size` bytes each way, reading as they arrive; true when both ends
// got exactly what the other wrote.
bool transferBothWays(EnginePair& pair, size_t size, size_t consumeStep = SIZE_MAX) {
  const Bytes up = numbered(size, 11), down = numbered(size, 29);
  Bytes gotUp, gotDown;
  uint64_t id = 0;
  if (pair.client().openStream(id) != 0) return false;
  pair.serverCallbacks.streamOpened = [](uint64_t) {};
  size_t wroteUp = 0, wroteDown = 0;
  constexpr size_t kChunk = 256 * 1024;
  auto pump = [&] {
    // Writers keep at most a chunk ahead, as a bounded transport would.
    if (wroteUp < size && pair.client().streamEgressBuffered() < kChunk) {
      const size_t n = std::min(kChunk, size - wroteUp);
      pair.client().streamWrite(ByteView(up).subspan(wroteUp, n));
      wroteUp += n;
    }
    QuicConnection* server = pair.server();
    if (server != nullptr && server->streamOpen()) {
      if (wroteDown < size && server->streamEgressBuffered() < kChunk) {
        const size_t n = std::min(kChunk, size - wroteDown);
        server->streamWrite(ByteView(down).subspan(wroteDown, n));
        wroteDown += n;
      }
      ByteView r = server->streamReadable();
      r = r.first(std::min(r.size(), consumeStep));
      gotUp.insert(gotUp.end(), r.begin(), r.end());
      server->streamConsume(r.size());
    }
    ByteView r = pair.client().streamReadable();
    r = r.first(std::min(r.size(), consumeStep));
    gotDown.insert(gotDown.end(), r.begin(), r.end());
    pair.client().streamConsume(r.size());
    return gotUp.size() == size && gotDown.size() == size;
  };
  const bool done = pair.runUntil(pump);
  return done && gotUp == up && gotDown == down;
}

TEST_F(QuicStream, CarriesBytesBothWaysAcrossLossAndReordering) {
  const LinkShape shapes[] = {{0, 0, 5, 1}, {0.05, 0.1, 10, 2}, {0.2, 0.2, 20, 3}};
  for (const LinkShape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << "loss " << shape.loss << " reorder " << shape.reorder);
    EnginePair pair(clock_, shape);
    ASSERT_TRUE(pair.connect());
    // More than the stream's window: the transfer lives on returned credit.
    EXPECT_TRUE(transferBothWays(pair, 3 * 1024 * 1024 + 17));
    EXPECT_EQ(pair.client().failure(), 0);
    EXPECT_EQ(pair.server()->failure(), 0);
    EXPECT_LE(pair.largestBatch(), 16u);
    if (shape.loss > 0) {
      EXPECT_GT(pair.dropped(), 0u);
    }
  }
}

TEST_F(QuicStream, ConnectionCreditComesBackAsTheUserConsumes) {
  EnginePair pair(clock_, {0.01, 0.01, 5, 4});
  ASSERT_TRUE(pair.connect());
  // Beyond the connection's 16 MiB window.
  EXPECT_TRUE(transferBothWays(pair, QuicConnection::kConnectionWindow + 100000));
}

TEST_F(QuicStream, ASlowReaderGetsEverythingInOrder) {
  EnginePair pair(clock_, {0.05, 0.1, 5, 9});
  ASSERT_TRUE(pair.connect());
  EXPECT_TRUE(transferBothWays(pair, 200000, 300));
}

TEST_F(QuicStream, AReaderThatConsumesNothingStopsTheSenderAtTheCredit) {
  EnginePair pair(clock_);
  ASSERT_TRUE(pair.connect());
  uint64_t id = 0;
  ASSERT_EQ(pair.client().openStream(id), 0);
  const Bytes data = numbered(3 * QuicConnection::kStreamWindow, 5);
  ASSERT_EQ(pair.client().streamWrite(data), 0);
  pair.runUntil([&] {
    return pair.server() != nullptr && pair.server()->streamReadable().size() == QuicConnection::kStreamWindow;
  });
  // Nothing more comes once the link is quiet, and the rest stays buffered.
  for (int i = 0; i < 1000 && pair.step(10000); ++i) {
  }
  EXPECT_EQ(pair.server()->streamReadable().size(), QuicConnection::kStreamWindow);
  EXPECT_EQ(pair.client().streamEgressBuffered(), data.size() - QuicConnection::kStreamWindow);
  // Consuming lets the rest through.
  Bytes got;
  ASSERT_TRUE(pair.runUntil([&] {
    ByteView r = pair.server()->streamReadable();
    got.insert(got.end(), r.begin(), r.end());
    pair.server()->streamConsume(r.size());
    return got.size() == data.size();
  }));
  EXPECT_EQ(got, data);
  EXPECT_TRUE(pair.runUntil([&] { return pair.client().streamEgressBuffered() == 0; }));
}

TEST_F(QuicStream, StreamStateIsChecked) {
  EnginePair pair(clock_);
  uint64_t id = 7;
  EXPECT_EQ(pair.client().streamWrite(ByteView()), vutil::kErrQuicStreamState);
  ASSERT_EQ(pair.client().openStream(id), 0);
  EXPECT_EQ(id, QuicConnection::kStreamId);
  EXPECT_EQ(pair.client().openStream(id), vutil::kErrQuicStreamState);
  ASSERT_TRUE(pair.connect());
  uint64_t serverId = 0;
  EXPECT_EQ(pair.server()->openStream(serverId), vutil::kErrQuicStreamState);
}

TEST_F(QuicStream, ResetAndStopReachThePeer) {
  EnginePair pair(clock_, {0.1, 0, 5, 6});
  std::vector<uint16_t> serverResets, serverStops, clientResets;
  bool opened = false;
  pair.serverCallbacks.streamOpened = [&](uint64_t id) { opened = id == 0; };
  pair.serverCallbacks.receiveReset = [&](uint16_t e) { serverResets.push_back(e); };
  pair.serverCallbacks.sendStopped = [&](uint16_t e) { serverStops.push_back(e); };
  QuicCallbacks clientCallbacks;
  clientCallbacks.receiveReset = [&](uint16_t e) { clientResets.push_back(e); };
  pair.client().setCallbacks(clientCallbacks);
  uint64_t id = 0;
  ASSERT_EQ(pair.client().openStream(id), 0);
  ASSERT_EQ(pair.client().streamWrite(numbered(5000, 1)), 0);
  ASSERT_TRUE(pair.connect());
  ASSERT_TRUE(pair.runUntil([&] { return pair.server()->streamReadable().size() == 5000; }));
  EXPECT_TRUE(opened);
  // The client stops the server's sending: the server answers with a
  // reset, which the client sees.
  ASSERT_EQ(pair.client().stopSending(9), 0);
  ASSERT_TRUE(pair.runUntil([&] { return !serverStops.empty() && !clientResets.empty(); }));
  EXPECT_EQ(serverStops, std::vector<uint16_t>{9});
  EXPECT_EQ(clientResets, std::vector<uint16_t>{9});
  EXPECT_EQ(pair.server()->streamWrite(numbered(10, 1)), vutil::kErrQuicStreamState);
  // The client resets its own sending side.
  ASSERT_EQ(pair.client().resetStream(4), 0);
  EXPECT_EQ(pair.client().streamEgressBuffered(), 0u);
  ASSERT_TRUE(pair.runUntil([&] { return !serverResets.empty(); }));
  EXPECT_EQ(serverResets, std::vector<uint16_t>{4});
  EXPECT_EQ(pair.client().resetStream(4), vutil::kErrQuicStreamState);
  EXPECT_EQ(pair.client().failure(), 0);
}

TEST_F(QuicStream, ClosesReachTheClosedByPeerReportWithTheirCodes) {
  struct Case {
    const char* name;
    uint16_t error;
    bool application;
    int32_t code;
  };
  const Case cases[] = {{"transport", 0x0a, false, kPeerTransportErrorBase + 0x0a},
                        {"application", 0x101, true, kPeerApplicationErrorBase + 0x101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair(clock_);
    std::vector<int32_t> reports;
    QuicCallbacks callbacks;
    callbacks.closedByPeer = [&](int32_t code, ByteView) { reports.push_back(code); };
    pair.client().setCallbacks(callbacks);
    ASSERT_TRUE(pair.connect());
    pair.server()->close(c.error, c.application);
    ASSERT_TRUE(pair.runUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<int32_t>{c.code});
    EXPECT_EQ(pair.client().failure(), vutil::kErrQuicClosedByPeer);
    EXPECT_EQ(pair.server()->failure(), vutil::kErrQuicClosed);
  }
}

// Before the handshake ends there are no 1-RTT keys, yet the peer must
// still learn of the close at once instead of waiting out its time-outs.
TEST_F(QuicStream, AClosedHandshakeReachesThePeerAtOnce) {
  for (const bool serverCloses : {false, true}) {
    for (const bool application : {false, true}) {
      SCOPED_TRACE(std::string(serverCloses ? "server" : "client") + (application ? " application" : " transport"));
      EnginePair pair(clock_);
      ASSERT_TRUE(pair.runUntil([&] { return pair.server() != nullptr; }));
      ASSERT_FALSE(pair.client().handshakeComplete());
      QuicConnection& closer = serverCloses ? *pair.server() : pair.client();
      QuicConnection& peer = serverCloses ? pair.client() : *pair.server();
      closer.close(0x0a, application);
      const int64_t closedAt = vutil::steadyClockMs();
      ASSERT_TRUE(pair.runUntil([&] { return peer.failure() != 0; }, 100));
      EXPECT_EQ(peer.failure(), vutil::kErrQuicHandshake);
      EXPECT_LT(vutil::steadyClockMs() - closedAt, 100);
      EXPECT_EQ(closer.failure(), vutil::kErrQuicClosed);
    }
  }
}

TEST_F(QuicStream, AStatelessResetEndsTheConnection) {
  QuicContext serverContext;
  std::array<uint8_t, 16> token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xa0 + i);
  serverContext.statelessResetToken = token;
  EnginePair pair(clock_, {}, serverContext);
  std::vector<int32_t> reports;
  QuicCallbacks callbacks;
  callbacks.closedByPeer = [&](int32_t code, ByteView) { reports.push_back(code); };
  pair.client().setCallbacks(callbacks);
  ASSERT_TRUE(pair.connect());
  // A datagram ending in another token is just a packet that fails.
  Datagram other;
  std::array<uint8_t, 16> wrong = token;
  wrong[0] ^= 1;
  ASSERT_TRUE(writeStatelessReset(wrong, opensslRandomBytes, other));
  EXPECT_EQ(pair.client().receiveDatagram(other.view()), 0);
  Datagram reset;
  ASSERT_TRUE(writeStatelessReset(token, opensslRandomBytes, reset));
  EXPECT_EQ(pair.client().receiveDatagram(reset.view()), vutil::kErrQuicStatelessReset);
  EXPECT_EQ(reports, std::vector<int32_t>{kPeerStatelessReset});
}

TEST_F(QuicStream, ASilentPeerEndsInTheIdleTimeoutAndProbesBackOff) {
  EnginePair pair(clock_);
  ASSERT_TRUE(pair.connect());
  uint64_t id = 0;
  ASSERT_EQ(pair.client().openStream(id), 0);
  const int64_t start = vutil::steadyClockMs();
  pair.cut(true);
  ASSERT_EQ(pair.client().streamWrite(numbered(3000, 1)), 0);
  const size_t before = pair.datagramsSent(true);
  pair.runUntil([&] { return pair.client().failure() != 0; });
  EXPECT_EQ(pair.client().failure(), vutil::kErrQuicIdleTimeout);
  // 600 seconds of the smaller idle time-out, not earlier.
  EXPECT_GE(vutil::steadyClockMs() - start, 600000);
  EXPECT_LT(vutil::steadyClockMs() - start, 601000);
  // Probes doubled their interval: a handful of datagrams, not thousands.
  const size_t probes = pair.datagramsSent(true) - before;
  EXPECT_GT(probes, 3u);
  EXPECT_LT(probes, 60u);
}

}  // namespace
}  // namespace vnet::quic
