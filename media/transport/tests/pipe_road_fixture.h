// The pipe road end to end, one row per pipe kind: a live view started
// through NetDeviceClient::StartSession goes through the network-device
// service and business to the real pipe manager and P2P context, which
// open the row's pipe to a real far side; the device session behind it
// (tests/sim/device_session.py) answers the start and sends its media,
// which must reach the client's data buffer within the row's budget; the
// view then stops and, when asked, the process holds as many descriptors
// and threads as before the row.
//
// The platform's answers come from the scripted gateway (the cloud shapes
// the protocols read); the relay row's stream crosses the simulated TLS
// relay, which forwards it to the device session; the private rows' pipes
// go to the simulated private media server standing in front of the
// device session, and the LAN rows' to the device's own stream services
// (tests/sim/lan_session.py): its plain TCP one for code 4, its HTTP one
// behind Digest for codes 2 and 3.
//
// Threads: the test's thread is the media master thread (the client runs
// with sameThread); the pipe manager and the runners run their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_client.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "net/aio/manager.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "net/p2p/tests/lan_device_lines.h"
#include "net/p2p/tests/relay_fixture.h"
#include "net/p2p/tests/relay_pipe_road.h"
#include "tests/support/relay_sim_script.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vmedia::transport::test {

using vnet::npm::kKindLan;
using vnet::npm::kKindPrivateServer;
using vnet::npm::kKindRelay;

inline int countEntries(const char* folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

struct Counts {
  int descriptors = 0;
  int threads = 0;
};

inline Counts counts() { return Counts{countEntries("/proc/self/fd"), countEntries("/proc/self/task")}; }

// The pipe's sockets close with the road; the stream runner retires its
// threads 12001 ms after its last connection.
inline void expectCountsBack(const Counts& before) {
  EXPECT_TRUE(zeltest::waitFor([&] { return counts().descriptors <= before.descriptors; }, 5000))
      << counts().descriptors << " descriptors, " << before.descriptors << " before";
  EXPECT_TRUE(zeltest::waitFor([&] { return counts().threads <= before.threads; }, 15000))
      << counts().threads << " threads, " << before.threads << " before";
}

// 1 s of H.264 and AAC in MPEG-TS, made once per build tree: a device
// session sends it as plain parts (multipart) or as the RTP ffmpeg makes
// of it (MULTITRANS).
inline std::string mediaFile() {
  static const std::string path = [] {
    const auto dir = std::filesystem::absolute("pipe-matrix-media");
    std::filesystem::create_directories(dir);
    const auto file = dir / "live.ts";
    if (!std::filesystem::exists(file)) {
      const auto part = dir / ("live.ts." + std::to_string(::getpid()));
      std::string out;
      zeltest::runCommand(
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
          "-i sine=frequency=440:sample_rate=16000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "
          "-ac 1 -ar 16000 -f mpegts " +
              zeltest::shellQuoted(part.string()),
          &out);
      std::filesystem::rename(part, file);
    }
    return file.string();
  }();
  return path;
}

inline constexpr int kMediaBytes = 8192;
// The finish a client hears when the device ends the stream normally.
inline constexpr int32_t kStreamFinished = 600702;

// What one live view through the road gave.
struct ViewRun {
  int32_t connectType = 0;  // the business's pipe kind while it ran
  int64_t elapsedMs = 0;    // from StartSession to media (or the finish)
  int64_t budgetMs = 0;
  int bytes = 0;      // in the data source's buffer
  int firstData = 0;  // "first-data" events
  std::vector<int32_t> finishes;
  std::string events;
  bool ended = false;  // the business was gone after the stop
  int64_t stopMs = 0;
};

// Starts a session through NetDeviceClient::StartSession on manager, steps
// the media master's side (this thread) until done(data buffer) holds, a
// finish came or budgetMs ran out, then stops it and steps until its
// business has gone. onWait runs on every pass of that wait (a far side
// the test drives itself, or an owner feeding a sending session).
inline ViewRun runSession(vnet::npm::PipeManager& manager, SessionParam param, int64_t budgetMs,
                          const std::function<bool(const vutil::container::SystemBuffer&)>& done,
                          const std::function<void(vutil::container::SystemBuffer&)>& onWait = {}) {
  ViewRun run;
  run.budgetMs = budgetMs;
  NetDeviceService service(&manager, makeStreamDataHandler);
  std::shared_ptr<vutil::threads::Semaphore> wake = vutil::threads::makeSemaphore();
  service.SetWakeSemaphore(wake);
  RecordingOwner owner;
  auto client = std::make_unique<NetDeviceClient>(param, true, &owner, &service);
  auto data = std::make_shared<vutil::container::SystemBuffer>();
  EXPECT_TRUE(data->Allocate(1 << 20));
  client->SetDataBuffer(data);
  const int64_t start = vutil::steadyClockMs();
  EXPECT_EQ(client->StartSession(), 0);
  const auto arrived = [&] { return done(*data) || !owner.finishes.empty(); };
  while (!arrived() && vutil::steadyClockMs() - start < budgetMs) {
    if (onWait) onWait(*data);
    service.Step();
    if (!service.businesses().empty()) run.connectType = service.businesses()[0]->connectType();
    wake->WaitFor(20, [&] { return service.IsIdle(); });
  }
  run.elapsedMs = vutil::steadyClockMs() - start;
  run.bytes = data->Size();
  run.events = ::testing::PrintToString(owner.events);
  run.firstData = static_cast<int>(std::count(owner.events.begin(), owner.events.end(), "first-data"));
  run.finishes = owner.finishes;

  client->StopSession(0);
  // After the stop's answer a P2P business sends the stream's end and
  // waits for the device to close; the simulated session keeps its
  // connection, so the pipe's read time-out (the request's 10000 ms at
  // most) ends it.
  const int64_t stopStart = vutil::steadyClockMs();
  const int64_t stopBy = stopStart + 12000;
  while (!service.businesses().empty() && vutil::steadyClockMs() < stopBy) {
    service.Step();
    wake->WaitFor(20, [&] { return service.IsIdle(); });
  }
  // The live view's business ends with its last session and lets its pipe go.
  run.ended = service.businesses().empty();
  run.stopMs = vutil::steadyClockMs() - stopStart;
  client.reset();
  for (int i = 0; i < 50; ++i) service.Step();
  return run;
}

// A live view: done once kMediaBytes are in the data buffer (media, not
// only the stream's description records: several parts).
inline ViewRun runLiveView(vnet::npm::PipeManager& manager, SessionParam param, int64_t budgetMs,
                           const std::function<void()>& onWait = {}) {
  return runSession(
      manager, std::move(param), budgetMs,
      [](const vutil::container::SystemBuffer& data) { return data.Size() >= kMediaBytes; },
      [&](vutil::container::SystemBuffer&) {
        if (onWait) onWait();
      });
}

// The expectations every row shares: media and one first-data event and
// the pipe kind, or the failure code as the only finish; within budget;
// the business gone after the stop.
inline void checkView(const ViewRun& run, int32_t expectedKind, int32_t expectedCode, bool finiteStream) {
  if (expectedKind != 0) {
    EXPECT_GE(run.bytes, kMediaBytes) << run.events;
    EXPECT_EQ(run.firstData, 1) << run.events;
    const std::vector<int32_t> finished = finiteStream ? std::vector<int32_t>{kStreamFinished} : std::vector<int32_t>{};
    if (!run.finishes.empty()) {
      EXPECT_EQ(run.finishes, finished) << run.events;
    }
    EXPECT_EQ(run.connectType, expectedKind);
  } else {
    EXPECT_EQ(run.finishes, std::vector<int32_t>{expectedCode}) << run.events;
  }
  EXPECT_LE(run.elapsedMs, run.budgetMs);
  EXPECT_TRUE(run.ended);
}

// One cell of the matrix and one requested kind.
struct Row {
  const char* cell;  // app side x device side
  const char* kind;  // what the request asks for
  int32_t tryType;
  const char* streamVersion;  // the device's stream protocol version
  const char* relayVersion;
  int32_t expectedKind;  // ConnectionKindBit of the pipe, 0 when the row fails
  int32_t expectedCode;  // the client's finish when the row fails
  // The device session ends this stream itself once its media are out
  // (the MULTITRANS session closes with a stream_finish), which the client
  // hears as that finish.
  bool finiteStream;
  // The fixed waits on the row's road (the retries and polls the Parts
  // prescribe that this road meets), plus a margin for the sim's start-up
  // of ffmpeg and the machine's load.
  int64_t fixedWaitsMs;
  int64_t marginMs;
};

class PipeRoadTest : public vnet::p2p::test::RelaySimSuite {
 protected:
  static void SetUpTestSuite() {
    RelaySimSuite::SetUpTestSuite();
    // The process-wide event loops exist before any row, so a row's
    // counts compare only what the row made.
    vnet::aio::createAioManagers();
  }
  static void TearDownTestSuite() {
    vnet::aio::destroyAioManagers();
    RelaySimSuite::TearDownTestSuite();
  }
  void SetUp() override {
    RelaySimSuite::SetUp();
    if (HasFatalFailure()) return;
    scramble_ = std::make_unique<vutil::ScopedBuildConfigOverride>(vnet::p2p::test::configWithScramble());
    ASSERT_TRUE(device_.ready()) << device_.error();
    ASSERT_TRUE(private_.ready()) << private_.error();
    ASSERT_TRUE(lan_.ready()) << lan_.error();
  }

  std::string RelayAddress() const { return "relay.zelsim.test:" + std::to_string(peer_->Port("relay")); }

  // What the platform answers for the row's kind.
  void ScriptPlatform(const Row& row) {
    if (row.tryType == kKindLan) return;  // the device alone, no platform
    if (row.expectedKind == 0) {
      // The platform refuses the relay: nothing to connect to.
      gateway_.script().Answer(R"({"error_code":-80731,"result":{}})");
    } else if (row.expectedKind == kKindRelay) {
      const std::string forward =
          R"({"status":200,"headers":{"Content-Type":"multipart/mixed; boundary=device-session-boundary"},)"
          R"("forward":{"port":)" +
          std::to_string(device_.Port("stream-device")) +
          R"(,"scenario":{"mode":"device-session","version":3,"part_size":1024,"media":")" + mediaFile() + R"("}}})";
      ASSERT_TRUE(zeltest::postRelayScript(peer_->Port("relay-control"), R"({"stream":[)" + forward + "]}"));
      gateway_.script().Answer(R"({"error_code":0,"result":{"cookie":"cookie-1","url":"https://)" + RelayAddress() +
                               R"(/relayservice?deviceid=dev-1&type=nvr&resolution=HD"}})");
    } else if (std::string(row.streamVersion) < "2.0") {
      gateway_.script().Answer(R"({"error_code":0,"result":{"connectionId":"conn-1","serverUrl":"127.0.0.1","port":)" +
                               std::to_string(private_.Port("private-server-v1")) +
                               R"(,"token":"private-token","protocol":"tcp","channel":1,"deviceType":"IPC"}})");
    } else {
      // A "device" server: the stream's handshake names the URL and the
      // device session behind it answers the usual start.
      gateway_.script().Answer(R"({"error_code":0,"result":{"rtspUrl":"rtsp://127.0.0.1:)" +
                               std::to_string(private_.Port("private-server-v2")) +
                               R"(/multitrans","serverType":"device"}})");
    }
  }

  // checkCounts: the first pass over the rows also brings up what the
  // process keeps for good (the name resolver, TLS contexts); the second
  // must leave the counts where each row found them.
  void RunRow(const Row& row, bool checkCounts) {
    SCOPED_TRACE(std::string(row.cell) + " / " + row.kind);
    ASSERT_TRUE(zeltest::postRelayScript(peer_->Port("relay-control"), "{}", "/reset"));
    const Counts before = counts();
    {
      vnet::p2p::test::RelayPipeRoad road(RelayAddress(), gateway_.ServerInfo("t")->gateway,
                                          zeltest::RelayGateway::kCloudKey, zeltest::RelayGateway::kDeviceKey,
                                          zeltest::RelayGateway::kRelayMasterKey, "vms.zelsim.test");
      ASSERT_TRUE(road.started());
      ScriptPlatform(row);
      if (HasFatalFailure()) return;
      SessionParam param = makeParam("dev-1", kSessionPreview, row.streamVersion, row.tryType, {1});
      param.args = vnet::p2p::test::RelayPipeRoad::PreviewArgs();
      param.args->channels = {1};
      fields::clientId(*param.args) = "8";
      param.devParam = vnet::p2p::test::RelayPipeRoad::RelayDevice(row.relayVersion, 0);
      param.devParam->tryType = row.tryType;
      param.devParam->device.localVersion = row.streamVersion;
      if (row.tryType == kKindLan) {
        // Codes 2 and 3 ask the device's HTTP stream service, code 4 its
        // plain TCP one.
        param.args->lanAddress = "127.0.0.1";
        param.args->lanPort =
            lan_.Port(std::string(row.streamVersion) < "2.0" ? "lan-session-http" : "lan-session-tcp");
      }
      fields::userName(*param.devParam) = "admin";
      fields::password(*param.devParam) = "pw";

      const size_t lanLinesBefore = lan_.OutputLines().size();
      const ViewRun run = runLiveView(road.manager(), std::move(param), row.fixedWaitsMs + row.marginMs);
      checkView(run, row.expectedKind, row.expectedCode, row.finiteStream);
      if (row.tryType == kKindLan && std::string(row.streamVersion) < "2.0") {
        ExpectDigestRound(lanLinesBefore, std::string(row.streamVersion) < "1.0");
      }
      std::printf("[matrix] %-22s %-12s kind %d in %lld ms (budget %lld ms), %d bytes, stopped in %lld ms\n", row.cell,
                  row.kind, run.connectType, static_cast<long long>(run.elapsedMs),
                  static_cast<long long>(run.budgetMs), run.bytes, static_cast<long long>(run.stopMs));
    }
    if (checkCounts) expectCountsBack(before);
  }

  // The HTTP LAN road asks its stream path twice on one connection: the
  // challenge, then the accepted Digest answer. Code 2 asks the live path
  // with its query keys by GET, code 3 "/stream" by POST.
  void ExpectDigestRound(size_t from, bool code2) {
    std::vector<nlohmann::json> requests;
    for (const std::string& line : vnet::p2p::test::deviceLines(lan_, from, "lan-session http ", 2)) {
      requests.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["verdict"], "challenge");
    EXPECT_EQ(requests[1]["verdict"], "accepted");
    for (const auto& request : requests) {
      EXPECT_EQ(request["method"], code2 ? "GET" : "POST");
      EXPECT_EQ(request["path"], code2 ? "/stream/video/h264?resolution=hd&channel=1" : "/stream");
    }
  }

  zeltest::SimProcess device_{{"device-session"}};
  zeltest::SimProcess private_{{"private-server", "--session-media=" + mediaFile()}};
  // The LAN device's Digest account: admin with "pw", scrambled with the
  // test's texts on both sides (installed over the suite's trust, and
  // given back before it).
  std::unique_ptr<vutil::ScopedBuildConfigOverride> scramble_;
  zeltest::SimProcess lan_{
      {"lan-session", "--session-media=" + mediaFile(), "--digest-password=pw", vnet::p2p::test::simScrambleOption()}};
  zeltest::RelayGateway gateway_;
};

}  // namespace vmedia::transport::test
