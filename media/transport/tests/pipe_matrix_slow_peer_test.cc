// The pipe matrix: every row of the road (pipe_road_fixture.h), twice: the
// first pass also brings up what the process keeps for good, the second
// checks that each row leaves the descriptors and threads it found.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/build_config.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/tests/pipe_road_fixture.h"
#include "media/transport/tests/pipe_road_lab.h"
#include "net/p2p/stun/nat_type.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/multicast_receiver.h"
#include "net/quic/tests/quic_peers.h"
#include "tests/support/nat_lab.h"

namespace vmedia::transport {
namespace {

using test::PipeRoadTest;
using test::Row;
using vnet::npm::kKindLan;
using vnet::npm::kKindPrivateServer;
using vnet::npm::kKindRelay;
using vnet::npm::kKindStunPunch;
using zeltest::PunchLab;

class PipeMatrixTest : public PipeRoadTest {};

// Fixed waits: none of these roads retries or polls when the far side
// answers at once (the relay is ready on the first answer; the private
// server answers its API request and then accepts; the LAN device's
// challenge is answered on the same connection without a pause), so the
// budget is the margin alone.
const Row kRows[] = {
    {"loopback x loopback", "relay 1.3", kKindRelay, "1.5", "1.3", kKindRelay, 0, false, 0, 8000},
    {"flat LAN", "private v1", kKindPrivateServer, "1.5", "1.3", kKindPrivateServer, 0, false, 0, 8000},
    {"flat LAN", "private v2", kKindPrivateServer, "2.0", "1.3", kKindPrivateServer, 0, true, 0, 8000},
    {"flat LAN", "local 4", kKindLan, "2.0", "1.3", kKindLan, 0, true, 0, 8000},
    // Below 1.0 the device's HTTP stream: a GET of the live path, its body
    // the media; from 1.0 the POST of "/stream", multipart both ways.
    {"flat LAN", "local 2", kKindLan, "0.9", "1.3", kKindLan, 0, false, 0, 8000},
    {"flat LAN", "local 3", kKindLan, "1.5", "1.3", kKindLan, 0, false, 0, 8000},
    // The platform's refusal reaches the client as the finish, unchanged.
    {"loopback x loopback", "relay refused", kKindRelay, "1.5", "1.3", 0, -80731, false, 0, 8000},
};

TEST_F(PipeMatrixTest, EveryRowDeliversMediaAndStopsCleanly) {
  for (const bool checkCounts : {false, true}) {
    for (const Row& row : kRows) RunRow(row, checkCounts);
  }
}

// The multicast row: an audio broadcast, the one session that asks for a
// multicast pipe. Its media go the other way: the owner writes interleaved
// "$" frames into the session's buffer and a receiver joined to the group
// on the far side of the LAN must get each frame as one datagram. The
// group lives on a link between two namespaces the test makes, never on
// the host's network; the pipe manager runs in the sender's one, so the
// pipe's socket is made there.
struct MulticastRow {
  const char* cell;
  const char* kind;
  int32_t expectedKind;
  int frames;  // RTP packets of 20 ms of A-law each, one "$" frame apiece
  // Fixed waits: none (the socket opens at once and nothing answers).
  int64_t fixedWaitsMs;
  int64_t marginMs;
};

const MulticastRow kMulticastRows[] = {
    {"flat LAN", "multicast", vnet::npm::kKindMulticast, 50, 0, 8000},
};

std::vector<uint8_t> broadcastFrame(int index) {
  std::vector<uint8_t> frame = {'$', 0, 0, 172};
  const uint16_t seq = static_cast<uint16_t>(index);
  const uint32_t stamp = static_cast<uint32_t>(index) * 160;
  const uint8_t rtp[12] = {0x80,
                           8,
                           static_cast<uint8_t>(seq >> 8),
                           static_cast<uint8_t>(seq),
                           static_cast<uint8_t>(stamp >> 24),
                           static_cast<uint8_t>(stamp >> 16),
                           static_cast<uint8_t>(stamp >> 8),
                           static_cast<uint8_t>(stamp),
                           0x5a,
                           0x17,
                           0,
                           1};
  frame.insert(frame.end(), rtp, rtp + 12);
  for (int i = 0; i < 160; ++i) frame.push_back(static_cast<uint8_t>(0xd5 ^ ((index + i) & 0x0f)));
  return frame;
}

class PipeMatrixMulticastTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vnet::aio::createAioManagers(); }
  static void TearDownTestSuite() { vnet::aio::destroyAioManagers(); }

  void RunMulticastRow(zeltest::NetnsChain& chain, const MulticastRow& row, bool checkCounts) {
    SCOPED_TRACE(std::string(row.cell) + " / " + row.kind);
    constexpr const char* kGroup = "239.255.42.53";
    constexpr int kGroupPort = 47053;
    const test::Counts before = test::counts();
    {
      const int receiver = vnet::p2p::test::joinedReceiver(chain, 1, kGroup, kGroupPort, {5, 0});
      ASSERT_GE(receiver, 0);
      std::unique_ptr<vnet::p2p::test::RelayPipeRoad> road;
      // No platform: the pipe speaks to the group alone.
      ASSERT_TRUE(
          chain.RunIn(0, [&] { road = std::make_unique<vnet::p2p::test::RelayPipeRoad>("", nullptr, "", "", ""); }));
      ASSERT_TRUE(road->started());

      SessionParam param = test::makeParam("dev-1", kSessionAudioBroadcast, "0.9", vnet::npm::kKindMulticast, {1});
      param.args->deviceId = "dev-1";
      param.args->multicastAddress = kGroup;
      param.args->multicastPort = kGroupPort;
      param.args->multicastLocalAddress = chain.Address(0);

      int written = 0;
      int received = 0;
      int mismatched = 0;
      const auto feed = [&](vutil::container::SystemBuffer& data) {
        for (; written < row.frames; ++written) {
          const std::vector<uint8_t> frame = broadcastFrame(written);
          if (data.FreeSpace() < static_cast<int>(frame.size())) break;
          ASSERT_FALSE(data.Write(frame.data(), static_cast<int>(frame.size())).has_value());
        }
        uint8_t bytes[2048];
        for (ssize_t n; (n = recv(receiver, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0; ++received) {
          if (std::vector<uint8_t>(bytes, bytes + n) != broadcastFrame(received)) ++mismatched;
        }
      };
      const int64_t budget = row.fixedWaitsMs + row.marginMs;
      const test::ViewRun run = test::runSession(
          road->manager(), std::move(param), budget,
          [&](const vutil::container::SystemBuffer&) { return received >= row.frames; }, feed);
      EXPECT_EQ(run.connectType, row.expectedKind);
      EXPECT_EQ(received, row.frames);
      EXPECT_EQ(mismatched, 0);
      EXPECT_EQ(run.finishes, std::vector<int32_t>{}) << run.events;
      EXPECT_LE(run.elapsedMs, run.budgetMs);
      EXPECT_TRUE(run.ended);
      std::printf("[matrix] %-22s %-12s kind %d in %lld ms (budget %lld ms), %d of %d frames, stopped in %lld ms\n",
                  row.cell, row.kind, run.connectType, static_cast<long long>(run.elapsedMs),
                  static_cast<long long>(run.budgetMs), received, row.frames, static_cast<long long>(run.stopMs));
      road.reset();
      close(receiver);
    }
    if (checkCounts) test::expectCountsBack(before);
  }
};

TEST_F(PipeMatrixMulticastTest, EveryRowReachesTheGroupAndStopsCleanly) {
  zeltest::NetnsChain chain({"lan", "dev"});
  if (!chain.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(chain.Start(), "");
  for (const bool checkCounts : {false, true}) {
    for (const MulticastRow& row : kMulticastRows) RunMulticastRow(chain, row, checkCounts);
  }
}

// The NAT cells: the app behind natA, the device behind natB (see
// pipe_road_lab.h). Each row names the NAT types the detector must find
// on either side against the lab's stund (it runs before the view, and
// the manager takes the app's type from it).
struct NatRow {
  PunchLab::Router appRouter;
  PunchLab::Router devRouter;
  const char* cell;
  const char* kind;
  int32_t tryType;
  const char* stunVersion;
  int32_t appType;  // the detector's expected finding on either side
  int32_t devType;
  // What a view gets while no STUN pipe of the device is connected yet:
  // a request for P2P alone is refused at once and its pipe punches
  // behind the refusal, for the next view to take (0: no such first view).
  int32_t firstCode;
  int32_t expectedKind;
  int32_t expectedCode;
  // The Parts' fixed waits on the road: the UPnP mapping's wait (no
  // gateway answers in the lab), one readiness pass and one punch pass;
  // plus a margin.
  int64_t fixedWaitsMs;
  int64_t marginMs;
  // The device's relay and stream versions: a 1.0 punch is the manager's
  // road only for a device below relay 1.3 (an HTTP device, whose stream
  // is a plain body); a 2.0 device speaks MULTITRANS, whose session ends
  // its stream itself once the media are out.
  const char* relayVersion = "1.3";
  const char* streamVersion = "1.5";
  bool finiteStream = false;
};

using vnet::p2p::kNatBlocked;
using vnet::p2p::kNatFullCone;
using vnet::p2p::kNatPortRestrictedCone;
using vnet::p2p::kNatRestrictedCone;
using vnet::p2p::kNatSymmetric;

// Budgets: a P2P row's fixed waits are one punch pass (the lab has no
// UPnP gateway, so no mapping is waited for); a row where the punch cannot
// get through waits out the STUN pipe's first connection time-out before
// its second view.
constexpr int64_t kPunchPassMs = 1000;
constexpr int64_t kFirstTryMs = 5000;
constexpr int32_t kRefused = -600308;  // no pipe of the requested kinds now
constexpr int32_t kP2PThenRelay = kKindStunPunch | kKindRelay;

// A row where the punch gets through, by punch version: a 1.0 pipe is the
// view's own (the version-1.0 pipe punches for the request, no refusal
// first); a 2.0 pipe carries QUIC and the device's MULTITRANS session.
constexpr NatRow stunRow(PunchLab::Router app, PunchLab::Router dev, const char* cell, std::string_view version,
                         int32_t appType, int32_t devType) {
  if (version == "1.0") {
    return {app, dev,          cell, "STUN 1.0", kKindStunPunch, "1.0", appType, devType, 0, kKindStunPunch,
            0,   kPunchPassMs, 8000, "1.2",      "0.9"};
  }
  if (version == "2.0") {
    return {app, dev,          cell, "STUN 2.0", kKindStunPunch, "2.0", appType, devType, kRefused, kKindStunPunch,
            0,   kPunchPassMs, 8000, "1.3",      "2.0",          true};
  }
  return {app,     dev,      cell,           "STUN 1.1", kKindStunPunch, "1.1", appType,
          devType, kRefused, kKindStunPunch, 0,          kPunchPassMs,   8000};
}

// The rows whose outcome does not depend on the punch version: a cell the
// punch cannot get through, and P2P then relay.
const NatRow kFixedRows[] = {
    // A symmetric app against a port-restricted device: neither side's
    // SYNs find an open hole, so P2P alone stays refused after the try.
    {PunchLab::kSymmetric, PunchLab::kPortRestricted, "symm x port-r", "STUN 1.1", kKindStunPunch, "1.1", kNatSymmetric,
     kNatPortRestrictedCone, kRefused, 0, kRefused, kFirstTryMs, 8000},
    // No UDP leaves the app: the try fails and P2P alone stays refused.
    {PunchLab::kUdpBlocked, PunchLab::kPortRestricted, "blocked x port-r", "STUN 1.1", kKindStunPunch, "1.1",
     kNatBlocked, kNatPortRestrictedCone, kRefused, 0, kRefused, kFirstTryMs, 8000},

    // P2P then relay: the request carries both bits, so the manager builds
    // the relay pipe beside the P2P try and the business takes the relay
    // as soon as it is ready, whatever the cell (a P2P pipe that connects
    // later is a move, see pipe_matrix_relay_lab_slow_peer_test.cc). The
    // relay is ready on its first answer: no fixed wait, the margin alone.
    // The relay road goes through the forwarder to the simulated TLS relay
    // (test::LabRelay). In the symmetric cells, as in the P2P-alone row
    // above, no SYN finds an open hole, so relay is the one answer there
    // and a P2P result would fail the row.
    {PunchLab::kUdpBlocked, PunchLab::kPortRestricted, "blocked x port-r", "P2P+relay", kP2PThenRelay, "1.1",
     kNatBlocked, kNatPortRestrictedCone, 0, kKindRelay, 0, 0, 8000},
    {PunchLab::kSymmetric, PunchLab::kPortRestricted, "symm x port-r", "P2P+relay", kP2PThenRelay, "1.1", kNatSymmetric,
     kNatPortRestrictedCone, 0, kKindRelay, 0, 0, 8000},
    {PunchLab::kSymmetric, PunchLab::kSymmetric, "symm x symm", "P2P+relay", kP2PThenRelay, "1.1", kNatSymmetric,
     kNatSymmetric, 0, kKindRelay, 0, 0, 8000},
    {PunchLab::kFullCone, PunchLab::kFullCone, "full x full", "P2P+relay", kP2PThenRelay, "1.1", kNatFullCone,
     kNatFullCone, 0, kKindRelay, 0, 0, 8000},
    {PunchLab::kPortRestricted, PunchLab::kPortRestricted, "port-r x port-r", "P2P+relay", kP2PThenRelay, "1.1",
     kNatPortRestrictedCone, kNatPortRestrictedCone, 0, kKindRelay, 0, 0, 8000},
};

// The cells the punch gets through, each tried with every punch version:
// P2P wherever one side is a full cone or address-restricted (its router
// lets in the other side's SYNs, which it answers where they came from,
// whatever port a symmetric NAT gave them), and between two
// port-restricted cones.
struct PunchCell {
  PunchLab::Router app;
  PunchLab::Router dev;
  const char* cell;
  int32_t appType;
  int32_t devType;
};

constexpr PunchCell kPunchCells[] = {
    {PunchLab::kFullCone, PunchLab::kFullCone, "full x full", kNatFullCone, kNatFullCone},
    {PunchLab::kPortRestricted, PunchLab::kPortRestricted, "port-r x port-r", kNatPortRestrictedCone,
     kNatPortRestrictedCone},
    {PunchLab::kFullCone, PunchLab::kPortRestricted, "full x port-r", kNatFullCone, kNatPortRestrictedCone},
    {PunchLab::kPortRestricted, PunchLab::kFullCone, "port-r x full", kNatPortRestrictedCone, kNatFullCone},
    {PunchLab::kAddressRestricted, PunchLab::kAddressRestricted, "addr-r x addr-r", kNatRestrictedCone,
     kNatRestrictedCone},
    {PunchLab::kAddressRestricted, PunchLab::kPortRestricted, "addr-r x port-r", kNatRestrictedCone,
     kNatPortRestrictedCone},
    {PunchLab::kPortRestricted, PunchLab::kAddressRestricted, "port-r x addr-r", kNatPortRestrictedCone,
     kNatRestrictedCone},
    {PunchLab::kSymmetric, PunchLab::kFullCone, "symm x full", kNatSymmetric, kNatFullCone},
    {PunchLab::kSymmetric, PunchLab::kAddressRestricted, "symm x addr-r", kNatSymmetric, kNatRestrictedCone},
    {PunchLab::kFullCone, PunchLab::kSymmetric, "full x symm", kNatFullCone, kNatSymmetric},
    {PunchLab::kAddressRestricted, PunchLab::kSymmetric, "addr-r x symm", kNatRestrictedCone, kNatSymmetric},
};

constexpr std::string_view kPunchVersions[] = {"1.0", "1.1", "2.0"};

// Every row: the punch cells crossed with the punch versions, then the
// fixed rows.
const std::vector<NatRow>& natRows() {
  static const std::vector<NatRow> rows = [] {
    std::vector<NatRow> all;
    for (const PunchCell& c : kPunchCells) {
      for (const std::string_view version : kPunchVersions) {
        all.push_back(stunRow(c.app, c.dev, c.cell, version, c.appType, c.devType));
      }
    }
    all.insert(all.end(), std::begin(kFixedRows), std::end(kFixedRows));
    return all;
  }();
  return rows;
}

class PipeMatrixLabTest : public test::LabSuite {
 protected:
  void RunLabRow(PunchLab& lab, const NatRow& row, bool checkCounts) {
    SCOPED_TRACE(std::string(row.cell) + " / " + row.kind);
    const int32_t appType = test::detectNatType(lab, PunchLab::kApp);
    const int32_t devType = test::detectNatType(lab, PunchLab::kDev);
    EXPECT_EQ(appType, row.appType);
    EXPECT_EQ(devType, row.devType);
    const test::Counts before = test::counts();
    {
      // The relay joins its stream to a multipart session of the device.
      const std::string scenario = std::string(R"({"mode":"device-session","version":3,"part_size":1024,)") +
                                   R"("media":")" + test::mediaFile() + R"("})";
      test::LabDevice device(
          lab, device_.Port("stream-device"), Scenario(row), "pw", CarrierOf(row),
          streamVersionCode(row.streamVersion) == 1 ? test::LabDevice::kPlainOkHead : test::LabDevice::kOkHead);
      // A platform of the row's own: nothing a past row left held reaches it.
      zeltest::RelayGateway gateway;
      test::LabSignalling signalling(gateway.script(), lab, device, devType);
      std::unique_ptr<test::LabRelay> relay;
      std::string relayAddress = lab.ServerAddress() + ":443";
      if ((row.tryType & kKindRelay) != 0) {
        relay = std::make_unique<test::LabRelay>(lab, *relay_, device_.Port("stream-device"), scenario, 1);
        ASSERT_TRUE(relay->ready());
        signalling.SetRelayAnswer(relay->PlatformAnswer());
        relayAddress = relay->Address();
      }
      std::unique_ptr<vnet::p2p::test::RelayPipeRoad> road;
      // Every socket of the road is made in app: its threads start there.
      ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
        road = std::make_unique<vnet::p2p::test::RelayPipeRoad>(
            relayAddress, gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
            zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey, std::string(),
            vnet::p2p::test::RoadStun{lab.ServerAddress(), PunchLab::kServerPort, appType});
      }));
      ASSERT_TRUE(road->started());
      const auto answer = [&] { signalling.AnswerPlatform(); };
      const int64_t budget = row.fixedWaitsMs + row.marginMs;
      const int64_t start = vutil::steadyClockMs();
      if (row.firstCode != 0) {
        const test::ViewRun first = test::runLiveView(road->manager(), LabParam(row), budget, answer);
        EXPECT_EQ(first.finishes, std::vector<int32_t>{row.firstCode}) << first.events;
        // What the app learns from the platform meanwhile: the device takes
        // live views over P2P (the manager marks the pipes it has).
        road->manager().UpdateStunAvailable("dev-1", "", {0}, true, false);
        // A row that punches waits for the device's bridge; one that cannot
        // waits out the try.
        const int64_t waitMs = row.expectedKind != 0 ? budget : row.fixedWaitsMs;
        while (!(row.expectedKind != 0 && device.bridged()) && vutil::steadyClockMs() - start < waitMs) {
          answer();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The device's side of the rendezvous may finish first; the client's
        // pipe reports its connection to the manager within one pass.
        if (device.bridged()) std::this_thread::sleep_for(std::chrono::milliseconds(kPunchPassMs));
      }
      // The second view's budget is what the first left.
      const int64_t secondAt = vutil::steadyClockMs() - start;
      const test::ViewRun run = test::runLiveView(road->manager(), LabParam(row), budget - secondAt, answer);
      test::checkView(run, row.expectedKind, row.expectedCode, row.finiteStream);
      if (relay) {
        // The P2P try may punch behind the relay view: only the relay's
        // use is the row's.
        EXPECT_EQ(relay->connections(), run.connectType == kKindRelay ? 1 : 0);
      } else {
        EXPECT_EQ(device.bridged(), row.expectedKind != 0);
      }
      EXPECT_EQ(signalling.unexpected(), "");
      std::printf(
          "[matrix] %-22s %-12s NAT %d/%d (expected %d/%d) kind %d in %lld ms (budget %lld ms), %d bytes, "
          "stopped in %lld ms\n",
          row.cell, row.kind, appType, devType, row.appType, row.devType, run.connectType,
          static_cast<long long>(secondAt + run.elapsedMs), static_cast<long long>(budget), run.bytes,
          static_cast<long long>(run.stopMs));
      road.reset();
    }
    if (checkCounts) test::expectCountsBack(before);
  }

  static test::LabDevice::Carrier CarrierOf(const NatRow& row) {
    return std::string_view(row.stunVersion) == "2.0" ? test::LabDevice::Carrier::kQuic
                                                      : test::LabDevice::Carrier::kUdt;
  }

  // The device session's control line by the device's stream version: a
  // plain stream body (an HTTP device), multipart both ways, or MULTITRANS
  // with the Digest challenge of its handshake (the plain password).
  static std::string Scenario(const NatRow& row) {
    const std::string media = R"("media":")" + test::mediaFile() + R"(")";
    const int32_t version = streamVersionCode(row.streamVersion);
    if (version == 4) {
      return R"(SCENARIO {"mode":"device-session","version":4,"auth":"digest","realm":"zel","nonce":"9f2c41",)"
             R"("qop":"auth","user":"admin","password":"pw",)" +
             media + "}";
    }
    if (version == 1) return R"(SCENARIO {"mode":"device-session","version":1,)" + media + "}";
    return R"(SCENARIO {"mode":"device-session","version":3,"part_size":1024,)" + media + "}";
  }

  // A live view of channel 1 for the row's kinds.
  static SessionParam LabParam(const NatRow& row) {
    SessionParam param = test::makeParam("dev-1", kSessionPreview, row.streamVersion, row.tryType, {1});
    param.args = vnet::p2p::test::RelayPipeRoad::PreviewArgs();
    param.args->channels = {1};
    fields::clientId(*param.args) = "8";
    param.devParam = vnet::p2p::test::RelayPipeRoad::RelayDevice(row.relayVersion, 0);
    param.devParam->tryType = row.tryType;
    param.devParam->skipStun = 0;
    param.devParam->device.stunVersion = row.stunVersion;
    param.devParam->device.localVersion = row.streamVersion;
    fields::userName(*param.devParam) = "admin";
    fields::password(*param.devParam) = "pw";
    return param;
  }
};

// One test per NAT cell, so the cells run side by side as tests of their
// own (each process its own lab) instead of one test over every cell.
struct Cell {
  PunchLab::Router app;
  PunchLab::Router dev;
};

std::vector<Cell> natCells() {
  std::vector<Cell> cells;
  for (const NatRow& row : natRows()) {
    const bool known = std::any_of(cells.begin(), cells.end(), [&](const Cell& cell) {
      return cell.app == row.appRouter && cell.dev == row.devRouter;
    });
    if (!known) cells.push_back({row.appRouter, row.devRouter});
  }
  return cells;
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info) {
  static const char* const kNames[] = {"full", "addrR", "portR", "symm", "blocked"};
  return std::string(kNames[info.param.app]) + "_x_" + kNames[info.param.dev];
}

class PipeMatrixCellTest : public PipeMatrixLabTest, public ::testing::WithParamInterface<Cell> {};

TEST_P(PipeMatrixCellTest, EveryRowDeliversMediaAndStopsCleanly) {
  vutil::ScopedBuildConfigOverride scramble{vnet::p2p::test::configWithScramble()};
  vutil::ScopedBuildConfigOverride trust{vnet::p2p::test::configTrusting("*.zelsim.test", relay_->ca.rootPem())};
  // The QUIC key exchange's values of the tests' own, for both ends.
  vutil::ScopedBuildConfigOverride quic{vnet::quic::testing::configWithX962()};
  PunchLab lab;
  if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
  ASSERT_EQ(lab.Start(GetParam().app, GetParam().dev), "");
  for (const bool checkCounts : {false, true}) {
    for (const NatRow& row : natRows()) {
      if (row.appRouter == GetParam().app && row.devRouter == GetParam().dev) RunLabRow(lab, row, checkCounts);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NatCells, PipeMatrixCellTest, ::testing::ValuesIn(natCells()), cellName);

}  // namespace
}  // namespace vmedia::transport
