// The multicast pipe on a LAN of two network namespaces the test makes (a
// veth pair; the sender's namespace routes everything, multicast included,
// towards its neighbour): a receiver joined to the group on the other side
// sees one datagram per "$" frame, whatever split the pipe's user wrote,
// and nothing of a refused frame.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/p2p/lan/multicast_protocol.h"
#include "net/p2p/tests/multicast_receiver.h"
#include "tests/support/nat_lab.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

constexpr const char* kGroup = "239.255.42.17";
constexpr int kGroupPort = 47017;

std::vector<uint8_t> frameOf(uint8_t channel, int payload, uint8_t first = '$') {
  std::vector<uint8_t> f = {first, channel, static_cast<uint8_t>(payload >> 8), static_cast<uint8_t>(payload)};
  for (int i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i + channel));
  return f;
}

class MulticastLabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
  void TearDown() override {
    if (receiver_ >= 0) close(receiver_);
  }

  // A socket in dev joined to the group on its veth.
  void JoinInDev() {
    receiver_ = test::joinedReceiver(chain_, 1, kGroup, kGroupPort, {0, 500000});
    ASSERT_GE(receiver_, 0);
  }

  // Every datagram until the receiver has been quiet for half a second.
  std::vector<std::vector<uint8_t>> Received() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t bytes[65536];
    for (int i = 0; i < 100; ++i) {
      const ssize_t n = recv(receiver_, bytes, sizeof(bytes), 0);
      if (n < 0) break;
      out.emplace_back(bytes, bytes + n);
    }
    return out;
  }

  int32_t Offer(const std::vector<uint8_t>& bytes, size_t from, size_t n) {
    const auto r = protocol_->Send(bytes.data() + from, static_cast<int32_t>(n));
    return r.ok() ? r.value() : r.error();
  }

  zeltest::NetnsChain chain_{{"lan", "dev"}};
  int receiver_ = -1;
  std::shared_ptr<MulticastVer1Protocol> protocol_ = std::make_shared<MulticastVer1Protocol>();
};

TEST_F(MulticastLabTest, OneDatagramPerFrameAndNothingOfARefusedOne) {
  if (!chain_.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(chain_.Start(), "");
  JoinInDev();

  auto params = std::make_shared<P2PParams>();
  params->pipeId = 5;
  ASSERT_FALSE(protocol_->Init(params, nullptr, nullptr).has_value());
  protocol_->SetMulticastParams({kGroup, kGroupPort, chain_.Address(0)});
  StepCode r = kStepAgain;
  // The socket is made by the connecting step: in lan.
  ASSERT_TRUE(chain_.RunIn(0, [&] {
    ASSERT_FALSE(protocol_->StepConnect().has_value());
    zeltest::waitFor([&] {
      r = protocol_->StepConnecting();
      return !r || *r != kStepAgain;
    });
  }));
  ASSERT_FALSE(r.has_value()) << *r;
  EXPECT_EQ(protocol_->Stage(), P2PProtocol::kStageFinish);

  // 8 bytes are kept, the next input completes the frame with 6 of its 10.
  std::vector<uint8_t> stream = frameOf(3, 10);
  for (uint8_t b : frameOf(4, 0)) stream.push_back(b);
  EXPECT_EQ(Offer(stream, 0, 8), 8);
  EXPECT_EQ(Offer(stream, 8, 10), 6);
  EXPECT_EQ(Offer(stream, 14, 4), 4);
  // A bad "$" and a frame longer than the frame buffer are refused; the
  // next good frame still goes out.
  const std::vector<uint8_t> bad = frameOf(1, 3, 'x');
  const std::vector<uint8_t> tooLong = frameOf(1, 1996);
  const std::vector<uint8_t> good = frameOf(2, 5);
  EXPECT_EQ(Offer(bad, 0, bad.size()), vutil::kErrP2PMulticastFrame);
  EXPECT_EQ(Offer(good, 0, good.size()), 9);
  EXPECT_EQ(Offer(tooLong, 0, tooLong.size()), vutil::kErrP2PMulticastFrame);
  EXPECT_EQ(Offer(good, 0, 3), 3);
  EXPECT_EQ(Offer(good, 3, 6), 6);

  const auto datagrams = Received();
  ASSERT_EQ(datagrams.size(), 4u);
  EXPECT_EQ(datagrams[0], frameOf(3, 10));
  EXPECT_EQ(datagrams[0].size(), 14u);
  EXPECT_EQ(datagrams[1], frameOf(4, 0));
  EXPECT_EQ(datagrams[2], good);
  EXPECT_EQ(datagrams[3], good);
  EXPECT_FALSE(protocol_->StepConnected().has_value());
}

}  // namespace
}  // namespace vnet::p2p
