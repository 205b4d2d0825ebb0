// Live 1080p25 H.264 + AAC players on the one media master thread, from the
// simulated device (tests/sim/device_session.py) through the real road (the
// device client, its service and the stream business), into real decoding
// and the real render manager drawing into X windows under Xvfb.
//
// One run with 1 player and one with 16, each for --seconds (30 unless
// told). Prints the growth of proportional memory per live player (16
// against 1), the rendered frames per second of each player as a ratio to
// the stream's 25, the frames the renders skipped, the master thread's CPU
// and wake-ups per second, and its wake-ups per second with the 16 players
// paused, each beside its goal. Then 1 and 16 players of the same stream as
// playbacks, paused once they show a picture: the master thread's wake-ups
// per second beside their goal.
//
// The simulated device writes as fast as the socket takes it; a camera
// sends in real time. So the bytes the device writes are handed to the
// player's pipe at the stream's own byte rate, as a live camera would.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/data_source_net_device.h"
#include "media/player/engine/engine_render_manager.h"
#include "media/player/master_thread.h"
#include "media/player/player.h"
#include "media/player/tests/device_session_link.h"
#include "media/render/render_manager_windows.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "standins/dsound/dsound_output.h"
#include "standins/window/native_window.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (Status, None) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

namespace tr = vmedia::transport;
namespace vp = vutil::platform;
using vmedia::player::DataSourceNetDevice;
using vmedia::player::MasterThread;
using vmedia::player::Player;

constexpr int32_t kDataId = 1;
constexpr int kFps = 25;
constexpr int kWarmUpSeconds = 4;
// Multipart headers the device adds to each 4,096-byte part, as a share of
// the media bytes: the pace covers them so the media arrive at 1x.
constexpr double kFramingShare = 1.04;

// Proportional set size of this process, in bytes.
int64_t pssBytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4) * 1024;
  }
  return -1;
}

// The media master thread's id: the thread the engine names so.
pid_t masterTid() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("MediaMaster", 0) == 0) found = std::atoi(e->d_name);
  }
  closedir(dir);
  return found;
}

struct ThreadSample {
  int64_t wakes = 0;     // voluntary context switches: each is a sleep and a wake
  int64_t cpuTicks = 0;  // utime + stime
};

ThreadSample sampleThread(pid_t tid) {
  ThreadSample s;
  const std::string base = "/proc/self/task/" + std::to_string(tid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakes = std::atoll(line.c_str() + 24);
  }
  std::ifstream stat(base + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return s;
  // Fields after the name: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < all.size() && fields.size() < 13) {
    const size_t space = all.find(' ', at);
    fields.push_back(all.substr(at, space - at));
    at = space == std::string::npos ? all.size() : space + 1;
  }
  if (fields.size() >= 13) s.cpuTicks = std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
  return s;
}

// The devices' ends of the pipes: connects each pipe the business asks
// for to the simulated device, hands the device the client's writes and
// moves what the device sent into the pipe at the stream's byte rate.
class PacedDevices {
 public:
  PacedDevices(zeltest::FakePipeManager& pipes, int port, std::string scenario, double bytesPerSecond)
      : pipes_(pipes),
        port_(port),
        scenario_(std::move(scenario)),
        bytesPerMs_(bytesPerSecond * kFramingShare / 1000.0),
        worker_([this] { Run(); }) {}
  ~PacedDevices() {
    stop_ = true;
    worker_.join();
  }
  int connected() const { return connected_; }
  // The least share of its paced bytes any pipe got so far: below 1 the
  // device (or the player's pipe) fell behind the stream's own rate.
  double leastDeliveredShare() const { return leastShare_.load(); }
  // Rounds where a pipe's due bytes were not there yet from the device,
  // and rounds where the player's pipe had no room for them.
  int64_t deviceShort() const { return deviceShort_; }
  int64_t pipeFull() const { return pipeFull_; }

 private:
  struct Paced {
    std::unique_ptr<tr::test::StreamDeviceLink> link;
    std::shared_ptr<vutil::container::SystemBuffer> pipe;
    int64_t startMs = 0;
    int64_t moved = 0;
  };

  void Run() {
    while (!stop_) {
      const auto requests = pipes_.CallsOf("Request");
      for (size_t i = paced_.size(); i < requests.size(); ++i) {
        Paced p;
        p.link = std::make_unique<tr::test::StreamDeviceLink>(port_, scenario_, 385024);
        p.pipe = tr::test::makeRing(385024);
        p.startMs = vutil::steadyClockMs();
        vmedia::player::test::announcePipe(pipes_, requests[i].pipeId, p.pipe, p.link->send());
        connected_ += p.link->connected() ? 1 : 0;
        paced_.push_back(std::move(p));
      }
      const int64_t now = vutil::steadyClockMs();
      double least = paced_.empty() ? 0.0 : 1.0;
      for (Paced& p : paced_) {
        p.link->Flush();
        auto& from = *p.link->recv();
        const int64_t due = static_cast<int64_t>(static_cast<double>(now - p.startMs) * bytesPerMs_) - p.moved;
        int left = static_cast<int>(std::min<int64_t>(due, std::min(from.Size(), p.pipe->FreeSpace())));
        // Which end held the stream back, when one did.
        if (due > 0 && left < due) ++(from.Size() < p.pipe->FreeSpace() ? deviceShort_ : pipeFull_);
        while (left > 0) {
          const int n = std::min(left, from.ContiguousSize(0));
          if (n <= 0 || p.pipe->Write(from.ReadPointer(0), n)) break;
          from.Consume(n);
          p.moved += n;
          left -= n;
        }
        const double paced = static_cast<double>(now - p.startMs) * bytesPerMs_;
        if (paced > 0) least = std::min(least, static_cast<double>(p.moved) / paced);
      }
      leastShare_ = least;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  }

  zeltest::FakePipeManager& pipes_;
  const int port_;
  const std::string scenario_;
  const double bytesPerMs_;
  std::vector<Paced> paced_;  // worker only
  std::atomic<bool> stop_{false};
  std::atomic<int> connected_{0};
  std::atomic<double> leastShare_{0.0};
  std::atomic<int64_t> deviceShort_{0};
  std::atomic<int64_t> pipeFull_{0};
  std::thread worker_;  // last: starts once the rest is built
};

struct Figures {
  int players = 0;
  int connected = 0;
  int showing = 0;  // players that showed a picture before the measure
  int64_t pss = -1;
  double minFps = 0;
  double meanFps = 0;
  int64_t skipped = 0;
  double cpuPercent = 0;
  double wakesPerSecond = 0;
  double pausedWakesPerSecond = 0;
  double delivered = 0;
  int64_t deviceShort = 0;
  int64_t pipeFull = 0;
  int ended = 0;
};

// The frames the renders skipped as late: the render says so in a debug
// line per frame (the build's minimum level keeps debug lines).
std::atomic<int64_t> gSkipped{0};

// playType 1 plays live views; 2 plays the same stream as playbacks, which
// are only paused and measured paused (a paused playback holds its source).
Figures runPlayers(int players, int seconds, const std::filesystem::path& media, size_t mediaBytes, int mediaSeconds,
                   ::Display* x, int playType = 1) {
  Figures fig;
  fig.players = players;
  zeltest::SimProcess sim({"device-session"});
  if (!sim.ready()) {
    std::printf("the simulated device did not start: %s\n", sim.error().c_str());
    return fig;
  }
  const size_t parts = (mediaBytes + vmedia::player::test::kSessionPart - 1) / vmedia::player::test::kSessionPart;
  const std::string scenario = vmedia::player::test::finishingScenario(media, parts);

  zeltest::FakePipeManager pipes;
  tr::NetDeviceService service(&pipes, tr::makeStreamDataHandler);
  service.SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");
  MasterThread::SetServiceForTesting(&service);

  // A 4 x 4 wall of windows on the 1080p screen.
  std::vector<Window> windows;
  for (int i = 0; i < players; ++i) {
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), (i % 4) * 480, (i / 4) * 270, 480, 270, 0, 0, 0);
    XMapWindow(x, w);
    windows.push_back(w);
  }
  XSync(x, False);

  vmedia::render::RenderManagerWindows manager;
  {
    PacedDevices devices(pipes, sim.Port("stream-device"), scenario,
                         static_cast<double>(mediaBytes) / static_cast<double>(mediaSeconds));
    vmedia::player::ScopedEngineRenderManager scope(manager);
    std::atomic<int> ended{0};
    std::vector<std::shared_ptr<Player>> list;
    for (int i = 0; i < players; ++i) {
      tr::SessionParam param = tr::test::makeParam("dev" + std::to_string(i), tr::kSessionPlayback, "1.5", 2, {1});
      tr::fields::clientId(*param.args) = std::to_string(8 + i);
      tr::fields::userName(*param.devParam) = "admin";
      tr::fields::password(*param.devParam) = "pw";
      auto player = std::make_shared<Player>(false);
      std::weak_ptr<Player> weak = player;
      player->SetStatusFunction(
          [&ended, weak](Player::StatusType type, const vmedia::player::MediaID&, void*) {
            auto self = weak.lock();
            if (self && type == Player::kStatusRunState && self->GetProgramRunState(kDataId).status == 0) ++ended;
          },
          nullptr);
      player->SetEngineMode(1, kDataId);
      player->SetPlayType(playType, kDataId);
      player->SetRenderHandles(kDataId, {{-1, 100 + i}});
      player->SetChannelParams(kDataId, {{-1, reinterpret_cast<intptr_t>(vp::fromX11Window(windows[i]))}});
      player->SetupDataSource(std::make_shared<DataSourceNetDevice>(std::move(param), false,
                                                                    vmedia::player::netDeviceClientFactory(&service)),
                              1, kDataId);
      player->RestartSource(vmedia::player::StartParams{}, kDataId);
      player->Start();
      list.push_back(std::move(player));
    }

    // The warm-up counts from the first picture of every player, so that a
    // slow start (the machine is shared) is not taken for a slow rate.
    const int64_t firstDeadline = vutil::steadyClockMs() + 30000;
    for (int i = 0; i < players; ++i) {
      vmedia::render::RenderStatus st;
      while (manager.getRenderStatus(100 + i, &st), st.lastVideoPts < 0 && vutil::steadyClockMs() < firstDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      fig.showing += st.lastVideoPts >= 0 ? 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(playType == 1 ? kWarmUpSeconds : 1));
    const pid_t tid = masterTid();
    std::vector<int64_t> ptsBefore(players);
    for (int i = 0; i < players; ++i) {
      vmedia::render::RenderStatus st;
      manager.getRenderStatus(100 + i, &st);
      ptsBefore[i] = st.lastVideoPts;
    }
    const int64_t skippedBefore = gSkipped.load();
    const ThreadSample before = sampleThread(tid);
    const int64_t startMs = vutil::steadyClockMs();
    std::this_thread::sleep_for(std::chrono::seconds(playType == 1 ? seconds : 1));
    fig.pss = pssBytes();
    fig.delivered = devices.leastDeliveredShare();
    fig.deviceShort = devices.deviceShort();
    fig.pipeFull = devices.pipeFull();
    const ThreadSample after = sampleThread(tid);
    const double elapsed = static_cast<double>(vutil::steadyClockMs() - startMs) / 1000.0;
    fig.skipped = gSkipped.load() - skippedBefore;
    fig.minFps = 1e9;
    for (int i = 0; i < players; ++i) {
      vmedia::render::RenderStatus st;
      manager.getRenderStatus(100 + i, &st);
      // 90 kHz video clock: one frame is 3,600 ticks at 25 fps.
      const double frames = ptsBefore[i] < 0 || st.lastVideoPts < 0
                                ? 0.0
                                : static_cast<double>(st.lastVideoPts - ptsBefore[i]) / (90000.0 / kFps);
      const double fps = frames / elapsed;
      fig.minFps = std::min(fig.minFps, fps);
      fig.meanFps += fps / players;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    fig.cpuPercent = static_cast<double>(after.cpuTicks - before.cpuTicks) / ticks / elapsed * 100.0;
    fig.wakesPerSecond = static_cast<double>(after.wakes - before.wakes) / elapsed;

    // Paused: a live view's render holds its picture while the live source
    // goes on; a playback's source stops with its render.
    for (int i = 0; i < players; ++i) list[i]->Pause(100 + i, kDataId);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ThreadSample pausedBefore = sampleThread(tid);
    const int64_t pausedStart = vutil::steadyClockMs();
    const int pausedSeconds = std::max(2, seconds / 3);
    std::this_thread::sleep_for(std::chrono::seconds(pausedSeconds));
    const ThreadSample pausedAfter = sampleThread(tid);
    fig.pausedWakesPerSecond = static_cast<double>(pausedAfter.wakes - pausedBefore.wakes) /
                               (static_cast<double>(vutil::steadyClockMs() - pausedStart) / 1000.0);
    fig.connected = devices.connected();

    // A paused playback's render shows nothing more, so a draining stop
    // would wait for it for ever: it is stopped at once, as the business
    // layer stops a playback.
    for (int i = 0; i < players; ++i) list[i]->StopProgram(kDataId, playType != 1);
    list.clear();
    const int64_t deadline = vutil::steadyClockMs() + 20000;
    while (ended < players && vutil::steadyClockMs() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fig.ended = ended;
    MasterThread::Destroy();
  }
  manager.stopRenderThreads();
  MasterThread::SetServiceForTesting(nullptr);
  for (Window w : windows) XDestroyWindow(x, w);
  XSync(x, False);
  return fig;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(1, std::atoi(argv[i] + 10));
  }
  // The stream lasts past the start, the warm-up, the live and the paused
  // measures.
  const int mediaSeconds = kWarmUpSeconds + seconds + 1 + std::max(2, seconds / 3) + 10;
  const std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "live_players";
  std::filesystem::create_directories(dir);
  const std::filesystem::path media = dir / ("live-1080p25-" + std::to_string(mediaSeconds) + "s.ts");
  if (!std::filesystem::exists(media)) {
    const std::string made = zelmedia::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000"
        " -t " +
        std::to_string(mediaSeconds) +
        " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 50 -bf 0 -b:v 4M -maxrate 4M -bufsize 1M"
        " -x264-params log-level=none -c:a aac -ar 48000 -ac 2 -f mpegts " +
        zelmedia::quote(media) + " 2>&1; echo rc=$?");
    if (made.find("rc=0") == std::string::npos) {
      std::printf("ffmpeg failed: %s\n", made.c_str());
      std::filesystem::remove(media);
      return 1;
    }
  }
  std::vector<uint8_t> bytes = zelmedia::readBytes(media);
  const size_t mediaBytes = bytes.size();
  const std::filesystem::path padded = dir / ("padded-" + media.filename().string());
  vmedia::player::test::padWithNullPackets(bytes);
  zelmedia::writeBytes(padded, bytes);

  zeltest::XvfbServer xvfb(1920, 1080);
  if (!xvfb.started()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::Display* x = static_cast<::Display*>(vp::x11Display());
  // No sound card on a build machine: the audio renders play into a sink
  // that takes the samples at the device's pace and drops them.
  vp::setRenderSinkFactory([] { return vp::makeNullRenderSink(); });
  // Lines are counted, not kept or printed: 16 players log plenty at debug.
  vutil::Log::Instance().SetSinkForTesting([](std::string_view line) {
    if (line.find("just advance one frame") != std::string_view::npos) ++gSkipped;
  });

  const Figures one = runPlayers(1, seconds, padded, mediaBytes, mediaSeconds, x);
  const Figures many = runPlayers(16, seconds, padded, mediaBytes, mediaSeconds, x);
  const Figures playbackOne = runPlayers(1, seconds, padded, mediaBytes, mediaSeconds, x, 2);
  const Figures playbackMany = runPlayers(16, seconds, padded, mediaBytes, mediaSeconds, x, 2);
  vp::setRenderSinkFactory({});
  vutil::Log::Instance().SetSinkForTesting(nullptr);

  std::printf(
      "live 1080p25 H.264 + AAC players on one master thread, %d s each"
      " (shared, loaded machine: other builds run beside this)\n",
      seconds);
  for (const Figures* f : {&one, &many}) {
    std::printf(
        "N=%-2d connected %d, showing %d, ended %d, delivered >= %.2f of the stream rate (short rounds: device %lld,"
        " pipe full %lld), PSS %.1f MB, fps per player min %.2f mean %.2f, skipped %lld, master CPU %.1f %%,"
        " wake-ups %.0f/s, paused wake-ups %.1f/s\n",
        f->players, f->connected, f->showing, f->ended, f->delivered, static_cast<long long>(f->deviceShort),
        static_cast<long long>(f->pipeFull), static_cast<double>(f->pss) / 1048576.0, f->minFps, f->meanFps,
        static_cast<long long>(f->skipped), f->cpuPercent, f->wakesPerSecond, f->pausedWakesPerSecond);
  }
  std::printf("PSS growth per live 1080p player (N=16 against N=1): %.1f MB   goal < 40 MB\n",
              static_cast<double>(many.pss - one.pss) / 15.0 / 1048576.0);
  std::printf("16 players: rendered fps / 25 = %.3f (min), %.3f (mean)   goal >= 0.98\n", many.minFps / kFps,
              many.meanFps / kFps);
  std::printf("16 players: frames skipped late = %lld   goal 0\n", static_cast<long long>(many.skipped));
  std::printf("16 players: master-thread CPU %.1f %%, wake-ups %.0f/s\n", many.cpuPercent, many.wakesPerSecond);
  std::printf(
      "16 paused live players: master-thread wake-ups %.1f/s (a paused live view's render keeps taking"
      " the stream's frames without showing them)\n",
      many.pausedWakesPerSecond);
  for (const Figures* f : {&playbackOne, &playbackMany}) {
    std::printf(
        "%d paused playback player%s (showing %d, ended %d): master-thread wake-ups %.1f/s   goal <= %d/s"
        " (their timers only, 10/s each at most)\n",
        f->players, f->players == 1 ? "" : "s", f->showing, f->ended, f->pausedWakesPerSecond, 10 * f->players);
  }
  return 0;
}
