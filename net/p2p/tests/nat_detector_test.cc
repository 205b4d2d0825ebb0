// The detector as the pipe manager gets it: installed through the
// manager's factory beside the real context, with no server of its own
// until the user parameters give one, and refusing a bad port without
// changing the server it has.
#include <gtest/gtest.h>

#include "net/aio/manager.h"
#include "net/npm/p2p_context_interface.h"
#include "net/p2p/stun/nat_detector.h"
#include "tests/support/stun_peers.h"

namespace vnet::p2p {
namespace {

TEST(NatDetectorSetup, InstalledAsTheManagersDetectorWithNoDefaultServer) {
  vnet::aio::createAioManagers();
  EXPECT_TRUE(dynamic_cast<vnet::npm::InertNatDetector*>(vnet::npm::makeDefaultNatDetector().get()));
  vnet::npm::setDefaultNatDetectorFactory([] { return std::make_unique<NatDetector>(); });
  auto installed = vnet::npm::makeDefaultNatDetector();
  vnet::npm::setDefaultNatDetectorFactory(nullptr);
  auto* holder = dynamic_cast<NatDetector*>(installed.get());
  ASSERT_NE(holder, nullptr);
  const auto& detector = holder->detector();

  EXPECT_EQ(detector->Start([](int32_t, int32_t) {}), kNatNoServer);
  zeltest::LoopbackUdpSocket server;
  ASSERT_GE(server.fd(), 0);
  // What the manager does with the user parameters' server.
  installed->SetServer("127.0.0.1", server.port());
  EXPECT_EQ(detector->SetServer("127.0.0.1", 70000), kNatBadPort);
  EXPECT_EQ(detector->Start([](int32_t, int32_t) {}), 0);
  std::string request;
  uint16_t from = 0;
  EXPECT_TRUE(server.Receive(&request, &from, 2000));  // the kept server, not port 70000
  EXPECT_EQ(request.size(), 28u);
  detector->Stop(true);
  EXPECT_EQ(detector->type(), kNatUnknown);
}

}  // namespace
}  // namespace vnet::p2p
