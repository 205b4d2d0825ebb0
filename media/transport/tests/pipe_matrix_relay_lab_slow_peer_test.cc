// The relay and P2P moves over the NAT lab's cone cells: a live view
// asked for P2P then relay starts on the relay (ready on its first
// answer), moves to the P2P pipe the same request punched behind it, and,
// once an nftables rule drops the P2P path inside app, moves back to a new
// relay pipe. The data source's buffer must hold each connection's media
// in the order the device sent them, parts whole, across both moves.
//
// The client road runs inside app as in the matrix (pipe_road_lab.h); the
// relay is the simulated TLS relay on the host, reached through the
// forwarder; each of the device's connections (the relay's two, the
// punched one) is a fresh session of the simulated device, which paces its
// media so the stream still runs when the moves come.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "media/transport/net_device_data_handler.h"
#include "media/transport/tests/pipe_road_fixture.h"
#include "media/transport/tests/pipe_road_lab.h"
#include "net/p2p/stun/nat_type.h"
#include "net/p2p/tests/digest_scramble_fixture.h"

namespace vmedia::transport {
namespace {

using vnet::npm::kKindRelay;
using vnet::npm::kKindStunPunch;
using zeltest::PunchLab;

constexpr int kPartSize = 1024;
// Slow enough that a session's media last several seconds.
constexpr int kRateBytesPerSecond = 24000;

// 6 s of the matrix's media, made once per build tree beside it.
std::string longMediaFile() {
  const std::filesystem::path file = std::filesystem::path(test::mediaFile()).parent_path() / "move.ts";
  if (!std::filesystem::exists(file)) {
    const auto part = file.string() + "." + std::to_string(::getpid());
    std::string out;
    zeltest::runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
        "-i sine=frequency=440:sample_rate=16000 -t 6 -c:v libx264 -pix_fmt yuv420p -c:a aac "
        "-ac 1 -ar 16000 -f mpegts " +
            zeltest::shellQuoted(part),
        &out);
    std::filesystem::rename(part, file);
  }
  return file.string();
}

// The runs of the media file that bytes is made of, in order: each run a
// contiguous slice of media that starts on one of the device's part
// boundaries, or one of the business's control packets. Empty when some
// byte matches neither (a part torn, bytes of two connections interleaved,
// or something else in the buffer).
struct MediaRun {
  size_t from = 0;  // offset in media, or kControl
  size_t length = 0;
};
constexpr size_t kControl = static_cast<size_t>(-1);
constexpr size_t kTsPacket = 188;
constexpr size_t kLeastRun = 16;

// The business writes its status records into the stream as MPEG-TS
// packets of the null PID.
bool isControlPacket(const std::string& bytes, size_t at) {
  return at + kTsPacket <= bytes.size() && bytes[at] == 0x47 && (static_cast<uint8_t>(bytes[at + 1]) & 0x1F) == 0x1F &&
         static_cast<uint8_t>(bytes[at + 2]) == 0xFF;
}
std::vector<MediaRun> mediaRuns(const std::string& bytes, const std::string& media) {
  std::vector<MediaRun> runs;
  size_t at = 0;
  while (at < bytes.size()) {
    if (isControlPacket(bytes, at)) {
      // The business's own records between the media (a stream marker
      // where a move joins two connections): no media, skipped whole.
      runs.push_back(MediaRun{kControl, kTsPacket});
      at += kTsPacket;
      continue;
    }
    MediaRun best;
    for (size_t from = 0; from < media.size(); from += kPartSize) {
      size_t n = 0;
      while (at + n < bytes.size() && from + n < media.size() && bytes[at + n] == media[from + n]) ++n;
      if (n > best.length) best = MediaRun{from, n};
    }
    // A few bytes that happen to match are no run: a connection's bytes
    // stop short only where the buffer ends.
    if (best.length < kLeastRun && at + best.length < bytes.size()) return {};
    runs.push_back(best);
    at += best.length;
  }
  return runs;
}

// The media runs joined where one goes on exactly where the last ended
// (the business's records between them aside): one slice per connection
// the device streamed the view on, in the order they reached the buffer.
std::vector<MediaRun> connectionSlices(const std::vector<MediaRun>& runs) {
  std::vector<MediaRun> slices;
  for (const MediaRun& run : runs) {
    if (run.from == kControl) continue;
    if (!slices.empty() && slices.back().from + slices.back().length == run.from) {
      slices.back().length += run.length;
    } else {
      slices.push_back(run);
    }
  }
  return slices;
}

TEST(MediaRunsTest, JoinsEachConnectionsPartsAndRefusesTornOnes) {
  std::string media;
  for (int i = 0; media.size() < 4 * kPartSize; ++i) media += std::to_string(i) + ";";
  const std::string head = media.substr(0, 2 * kPartSize + 10);
  std::string control(kTsPacket, '\xFF');
  control[0] = 0x47;
  control[1] = 0x1F;
  const std::string part1 = media.substr(0, kPartSize);
  const std::string part2 = media.substr(kPartSize, kPartSize);
  struct Case {
    const char* name;
    std::string bytes;
    size_t runs;
    size_t slices;
  } cases[] = {
      {"one connection", media, 1, 1},
      {"records between the parts", part1 + control + part2 + control, 4, 1},
      {"a restart from the first part", head + media, 2, 2},
      {"a restart at a later part", head + control + media.substr(kPartSize), 3, 2},
      {"a part torn off in the middle", part1 + media.substr(kPartSize + 7), 0, 0},
      {"bytes from elsewhere", head + "HTTP/1.1 200 OK", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MediaRun> runs = mediaRuns(c.bytes, media);
    EXPECT_EQ(runs.size(), c.runs);
    EXPECT_EQ(connectionSlices(runs).size(), c.slices);
  }
}

class PipeMoveLabTest : public test::LabSuite {};

// Budgets: the relay is ready on its first answer (the margin alone); the
// move to P2P takes over once the P2P pipe holds more than the enough-data
// mark, which the device's paced stream fills in mark / rate; the move
// back waits out the P2P stream's read time-out (the request's 10000 ms)
// on the silent path, then for the new relay.
constexpr int64_t kMarginMs = 8000;
// The first view's P2P pipe punches within one pass.
constexpr int64_t kPunchPassMs = 1000;
constexpr int64_t kEnoughDataMs = int64_t{NetDeviceDataHandler::kEnoughDataBytes} * 1000 / kRateBytesPerSecond;
constexpr int64_t kCarrierSilenceMs = 10000;
// A business left on the dead P2P pipe ends once its stop command to the
// device has gone unanswered.
constexpr int64_t kStopMs = 30000;

// The media master's side of one live view (this thread), stepped until a
// condition holds: it answers the platform on every pass and notes every
// business that gave the move back to relay as its reason.
class SteppedView {
 public:
  SteppedView(vnet::npm::PipeManager& manager, SessionParam param, std::function<void()> onPass)
      : service_(&manager, makeStreamDataHandler), onPass_(std::move(onPass)) {
    service_.SetWakeSemaphore(wake_);
    client_ = std::make_unique<NetDeviceClient>(std::move(param), true, &owner_, &service_);
    EXPECT_TRUE(data_->Allocate(1 << 20));
    client_->SetDataBuffer(data_);
  }
  ~SteppedView() {
    if (client_) Stop();
  }

  int32_t Start() { return client_->StartSession(); }

  // Steps until done() or budgetMs; the time it took, or -1 past the budget.
  int64_t StepUntil(const std::function<bool()>& done, int64_t budgetMs) {
    const int64_t start = vutil::steadyClockMs();
    while (!done()) {
      if (vutil::steadyClockMs() - start > budgetMs) return -1;
      Pass();
    }
    return vutil::steadyClockMs() - start;
  }

  // The pipe kind of the business serving the view: the one business, or
  // while a move runs the first (the one it moves from); 0 without any.
  int32_t kind() const { return service_.businesses().empty() ? 0 : service_.businesses()[0]->connectType(); }
  size_t businesses() const { return service_.businesses().size(); }
  // The pipe kind of the newest business: where a move goes.
  int32_t newestKind() const { return service_.businesses().empty() ? 0 : service_.businesses().back()->connectType(); }
  int bytes() const { return data_->Size(); }
  std::string Bytes() const {
    std::string all(static_cast<size_t>(data_->Size()), '\0');
    EXPECT_FALSE(data_->Peek(0, data_->Size(), all.data()));
    return all;
  }
  bool movedToRelay() const { return movedToRelay_; }
  const test::RecordingOwner& owner() const { return owner_; }

  // Stops the view and steps until its businesses have gone; false when
  // some outlived the pipe's read time-out.
  bool Stop() {
    client_->StopSession(0);
    const bool ended = StepUntil([&] { return service_.businesses().empty(); }, kStopMs) >= 0;
    client_.reset();
    for (int i = 0; i < 50; ++i) service_.Step();
    return ended;
  }

 private:
  void Pass() {
    if (onPass_) onPass_();
    service_.Step();
    for (const auto& business : service_.businesses()) {
      if (business->finishReason() == vutil::kErrMovedToRelay) movedToRelay_ = true;
    }
    wake_->WaitFor(20, [&] { return service_.IsIdle(); });
  }

  NetDeviceService service_;
  std::shared_ptr<vutil::threads::Semaphore> wake_ = vutil::threads::makeSemaphore();
  test::RecordingOwner owner_;
  std::unique_ptr<NetDeviceClient> client_;
  std::shared_ptr<vutil::container::SystemBuffer> data_ = std::make_shared<vutil::container::SystemBuffer>();
  std::function<void()> onPass_;
  bool movedToRelay_ = false;
};

// The cone cells, where both ends punch through.
struct MoveCell {
  const char* name;
  PunchLab::Router appRouter;
  PunchLab::Router devRouter;
  int32_t appType;  // the detector's finding on either side
  int32_t devType;
};
const MoveCell kMoveCells[] = {
    {"full x full", PunchLab::kFullCone, PunchLab::kFullCone, vnet::p2p::kNatFullCone, vnet::p2p::kNatFullCone},
    {"port-r x port-r", PunchLab::kPortRestricted, PunchLab::kPortRestricted, vnet::p2p::kNatPortRestrictedCone,
     vnet::p2p::kNatPortRestrictedCone},
};

TEST_F(PipeMoveLabTest, ARelayViewMovesToP2PAndBackToRelayWhenP2PIsDropped) {
  vutil::ScopedBuildConfigOverride scramble{vnet::p2p::test::configWithScramble()};
  vutil::ScopedBuildConfigOverride trust{vnet::p2p::test::configTrusting("*.zelsim.test", relay_->ca.rootPem())};
  for (const MoveCell& cell : kMoveCells) {
    SCOPED_TRACE(cell.name);
    PunchLab lab;
    if (!lab.Permitted()) GTEST_SKIP() << "network namespaces cannot be made here (needs root)";
    ASSERT_EQ(lab.Start(cell.appRouter, cell.devRouter), "");
    const int32_t appType = test::detectNatType(lab, PunchLab::kApp);
    const int32_t devType = test::detectNatType(lab, PunchLab::kDev);
    ASSERT_EQ(appType, cell.appType);
    ASSERT_EQ(devType, cell.devType);

    const std::string mediaPath = longMediaFile();
    const std::string media = [&] {
      std::ifstream in(mediaPath, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The P2P business takes over once more than 40960 bytes wait on its
    // pipe: a session must send well over that.
    ASSERT_GT(media.size(), 80000u);
    const std::string scenario = R"({"mode":"device-session","version":3,"part_size":)" + std::to_string(kPartSize) +
                                 R"(,"rate":)" + std::to_string(kRateBytesPerSecond) + R"(,"media":")" + mediaPath +
                                 R"("})";
    test::LabDevice device(lab, device_.Port("stream-device"), "SCENARIO " + scenario, "pw");
    zeltest::RelayGateway gateway;
    test::LabSignalling signalling(gateway.script(), lab, device, devType);
    // The first view's relay pipe, the second's and the one of the move back.
    test::LabRelay relay(lab, *relay_, device_.Port("stream-device"), scenario, 3);
    ASSERT_TRUE(relay.ready());
    signalling.SetRelayAnswer(relay.PlatformAnswer());
    std::unique_ptr<vnet::p2p::test::RelayPipeRoad> road;
    ASSERT_TRUE(lab.chain().RunIn(PunchLab::kApp, [&] {
      road = std::make_unique<vnet::p2p::test::RelayPipeRoad>(
          relay.Address(), gateway.ServerInfo("t")->gateway, zeltest::RelayGateway::kCloudKey,
          zeltest::RelayGateway::kDeviceKey, zeltest::RelayGateway::kRelayMasterKey, std::string(),
          vnet::p2p::test::RoadStun{lab.ServerAddress(), PunchLab::kServerPort, appType});
    }));
    ASSERT_TRUE(road->started());

    SessionParam param = test::makeParam("dev-1", kSessionPreview, "1.5", kKindStunPunch | kKindRelay, {1});
    param.args = vnet::p2p::test::RelayPipeRoad::PreviewArgs();
    param.args->channels = {1};
    fields::clientId(*param.args) = "8";
    param.devParam = vnet::p2p::test::RelayPipeRoad::RelayDevice("1.3", 0);
    param.devParam->tryType = kKindStunPunch | kKindRelay;
    param.devParam->skipStun = 0;
    param.devParam->device.stunVersion = "1.1";
    param.devParam->device.localVersion = "1.5";
    fields::userName(*param.devParam) = "admin";
    fields::password(*param.devParam) = "pw";

    // A first view on the relay: its request also starts the device's STUN
    // pipe, which punches behind it and stays for the next view to take.
    const auto answer = [&] { signalling.AnswerPlatform(); };
    const test::ViewRun first = test::runLiveView(road->manager(), param, kMarginMs, answer);
    test::checkView(first, kKindRelay, 0, false);
    EXPECT_TRUE(zeltest::waitFor(
        [&] {
          answer();
          return device.bridged();
        },
        kPunchPassMs + kMarginMs));
    // What the app learns from the platform meanwhile: the device takes live
    // views over P2P.
    road->manager().UpdateStunAvailable("dev-1", "", {0}, true, false);
    // The device's side of the rendezvous may finish first; the client's
    // pipe reports its connection to the manager within one pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPunchPassMs));

    SteppedView view(road->manager(), std::move(param), answer);
    ASSERT_EQ(view.Start(), 0);

    const int64_t onRelay =
        view.StepUntil([&] { return view.kind() == kKindRelay && view.bytes() >= kPartSize; }, kMarginMs);
    EXPECT_GE(onRelay, 0) << ::testing::PrintToString(view.owner().events);
    const int64_t onP2P = view.StepUntil([&] { return view.businesses() == 1 && view.kind() == kKindStunPunch; },
                                         kEnoughDataMs + kMarginMs);
    EXPECT_GE(onP2P, 0) << ::testing::PrintToString(view.owner().events);
    EXPECT_TRUE(device.bridged());
    const int atP2P = view.bytes();
    const int64_t p2pData = view.StepUntil([&] { return view.bytes() >= atP2P + 2 * kPartSize; }, kMarginMs);
    EXPECT_GE(p2pData, 0);

    // Nothing of UDP crosses app any more; the relay's TCP still does.
    ASSERT_TRUE(lab.chain().Nft(PunchLab::kApp,
                                "add table inet cut; "
                                "add chain inet cut in { type filter hook input priority 0; policy accept; }; "
                                "add chain inet cut out { type filter hook output priority 0; policy accept; }; "
                                "add rule inet cut in meta l4proto udp drop; "
                                "add rule inet cut out meta l4proto udp drop"));
    const int atDrop = view.bytes();
    const int64_t backOnRelay =
        view.StepUntil([&] { return view.newestKind() == kKindRelay && view.bytes() >= atDrop + 2 * kPartSize; },
                       kCarrierSilenceMs + kMarginMs);
    EXPECT_GE(backOnRelay, 0) << ::testing::PrintToString(view.owner().events);
    EXPECT_TRUE(view.movedToRelay());
    EXPECT_EQ(relay.connections(), 3);
    EXPECT_TRUE(view.owner().finishes.empty()) << ::testing::PrintToString(view.owner().events);

    const std::vector<MediaRun> runs = mediaRuns(view.Bytes(), media);
    // The relay's connection, the P2P one, the relay's again: each from
    // its own first part on, none torn, nothing of one inside another.
    const std::vector<MediaRun> slices = connectionSlices(runs);
    std::string described;
    for (const MediaRun& slice : slices) {
      described += " " + std::to_string(slice.from) + "-" + std::to_string(slice.from + slice.length);
    }
    std::printf(
        "[matrix] %-22s P2P+relay    on relay in %lld ms, on P2P %lld ms later, back on relay "
        "%lld ms after the drop (budgets %lld/%lld/%lld ms); %d bytes, media slices:%s\n",
        cell.name, static_cast<long long>(onRelay), static_cast<long long>(onP2P), static_cast<long long>(backOnRelay),
        static_cast<long long>(kMarginMs), static_cast<long long>(kEnoughDataMs + kMarginMs),
        static_cast<long long>(kCarrierSilenceMs + kMarginMs), view.bytes(), described.c_str());
    EXPECT_FALSE(runs.empty()) << ::testing::PrintToString(view.Bytes().substr(0, 96));
    ASSERT_EQ(slices.size(), 3u) << described;
    for (const MediaRun& slice : slices) EXPECT_EQ(slice.from, 0u) << described;
    EXPECT_TRUE(view.Stop());
    road.reset();
  }
}

}  // namespace
}  // namespace vmedia::transport
