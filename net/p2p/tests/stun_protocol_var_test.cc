// The punch's descriptor changes hands several times (STUN client, punch
// socket, carrier); whichever holder is last must close it, and nobody
// twice. The pipe manager keeps the punch record after the protocol went.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "net/p2p/signalling/signalling.h"
#include "net/p2p/stun/punch_packet.h"

namespace vnet::p2p {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int udpSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

TEST(StunProtocolVarTest, BlockClosesItsSocketOnce) {
  const int fd = udpSocket();
  ASSERT_GE(fd, 0);
  {
    auto var = std::make_shared<StunProtocolVar>();
    var->socketFd.Reset(fd);
    EXPECT_EQ(var->socketFd.Get(), fd);
  }
  EXPECT_FALSE(isOpen(fd));

  // Moved: the old holder gives it up, the new one closes it.
  const int moved = udpSocket();
  PunchSocketFd target;
  {
    PunchSocketFd source;
    source.Reset(moved);
    target = std::move(source);
    EXPECT_EQ(source.Get(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  }
  EXPECT_TRUE(isOpen(moved));
  EXPECT_EQ(target.Get(), moved);

  // Reset closes the one held before; Release hands it on unclosed.
  const int next = udpSocket();
  target.Reset(next);
  EXPECT_FALSE(isOpen(moved));
  EXPECT_EQ(target.Release(), next);
  EXPECT_EQ(target.Get(), -1);
  EXPECT_TRUE(isOpen(next));
  target.Reset(next);
  target.Reset(next);  // the same descriptor again is not closed under itself
  EXPECT_TRUE(isOpen(next));
  target.Reset();
  EXPECT_FALSE(isOpen(next));
}

TEST(StunProtocolVarTest, DefaultsMarkEverythingUnknown) {
  StunProtocolVar var;
  EXPECT_EQ(var.socketFd.Get(), -1);
  EXPECT_EQ(var.baseOutputPort, -1);
  EXPECT_EQ(var.fixedOutputPort, -1);
  const P2PStunLogInfo& log = var.punchLog;
  EXPECT_EQ(log.punchWay, -1);
  EXPECT_EQ(log.role, -1);
  EXPECT_EQ(log.appNatType, 14);
  EXPECT_EQ(log.devNatType, 14);
  EXPECT_EQ(log.flags, 0);
  EXPECT_EQ(log.ownPunchPackets, 0);
}

TEST(StunProtocolVarTest, PunchRecordOutlivesTheProtocolsHold) {
  EXPECT_EQ(logInfoOf(nullptr), nullptr);
  auto var = std::make_shared<StunProtocolVar>();
  const int fd = udpSocket();
  var->socketFd.Reset(fd);
  var->punchLog.role = 2;
  std::shared_ptr<vnet::npm::P2PLogInfo> info = logInfoOf(var);
  std::weak_ptr<StunProtocolVar> weak = var;
  var.reset();
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(std::dynamic_pointer_cast<P2PStunLogInfo>(info)->role, 2);
  EXPECT_TRUE(isOpen(fd));
  info.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(isOpen(fd));
}

TEST(StunProtocolVarTest, ThePipeManagerFindsThePunchInItsOwnRecord) {
  // The pipe manager builds its punch event from the npm record; the
  // punch's record must be one, carrying the punch's values.
  auto var = std::make_shared<StunProtocolVar>();
  P2PStunLogInfo& log = var->punchLog;
  log.appImpVersion = 4;
  log.devImpVersion = 3;
  log.role = kRoleDrilling;
  log.appNatType = 8;
  log.devNatType = 6;
  log.requestTimes = 2;
  log.stunServerIp = htonl(0x7F000001);
  log.punchedPeerIp = htonl(0x0A000002);
  log.punchedPeerPort = 4100;
  log.ownPunchPackets = 97;
  log.peerPunchPackets = 100;
  log.punchEndTime = 1200;
  log.punchSuccessTime = 1100;
  std::shared_ptr<vnet::npm::P2PLogInfo> info = logInfoOf(var);
  auto record = std::dynamic_pointer_cast<vnet::npm::P2PStunLogInfo>(info);
  ASSERT_TRUE(record);
  record->FillEventFields();
  EXPECT_EQ(record->impVersion, 4);
  EXPECT_EQ(record->devImpVersion, 3);
  EXPECT_EQ(record->role, kRoleDrilling);
  EXPECT_EQ(record->appNatType, 8);
  EXPECT_EQ(record->devNatType, 6);
  EXPECT_EQ(record->tryCount, 2);
  EXPECT_EQ(record->stunServerIp, 0x7F000001u);
  EXPECT_EQ(record->ackSourceIp, 0x0A000002u);
  EXPECT_EQ(record->ackSourcePort, 4100);
  EXPECT_EQ(record->appPunchPackets, 97);
  EXPECT_EQ(record->devPunchPackets, 100);
  EXPECT_EQ(record->punchStopTime, 1200);
  EXPECT_EQ(record->ackReceivedTime, 1100);
  EXPECT_EQ(record->punchSucceeded, 1);
}

}  // namespace
}  // namespace vnet::p2p
