// The cost of live players through the exported C interface, as an
// integrator's program pays it: 1, 4 and 16 live views of the simulated
// world's camera (640x360 H.264 at 25 fps with AAC, through the library's
// relay client and the simulated relay), each into its own 640x360 X11
// window under Xvfb, drawn with GL on Mesa. For each count: the process's
// CPU and resident memory, per live player, and how far the play time kept
// up with the wall clock.
//
// Anchor, measured in the same run: ffplay (FFmpeg's own player) playing
// the same MPEG-TS bytes the simulated device films, served to it over
// loopback at the device's byte rate, into an SDL window on the same Xvfb
// and Mesa; 1 and 4 of them, each a process of its own. Its memory is read
// twice: with its window up while it waits for the first bytes, and while
// it plays.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/bench/sim_world_rig.h"
#include "sdk/include/ZELCloudSDK.h"
#include "tests/support/child_process.h"
#include "tests/support/private_loopback.h"
#include "tests/support/sim_process.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (Status, None) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// The world's first camera, channel 1, and the versions the cloud gives for it.
constexpr char kQrCode[] = "SIMQR000000000001";
constexpr char kRelayVersion[] = "1.3";
constexpr char kStreamingVersion[] = "1.0";
constexpr int kWarmUpSeconds = 3;

int measureSeconds() {
  const char* s = getenv("ZEL_BENCH_LIVE_SECONDS");
  return s != nullptr && atoi(s) > 0 ? atoi(s) : 10;
}

// utime + stime of a process (or of one thread, from its task folder), in
// clock ticks.
int64_t cpuTicksAt(const std::string& statPath) {
  std::ifstream stat(statPath);
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t at = all.rfind(')');
  if (at == std::string::npos) return 0;
  // Fields after the name start with the state (field 3); utime is 14.
  for (int field = 3; field < 14 && at != std::string::npos; ++field) at = all.find(' ', at + 1);
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const long long utime = std::strtoll(all.c_str() + at + 1, &end, 10);
  const long long stime = std::strtoll(end, nullptr, 10);
  return utime + stime;
}
int64_t cpuTicks(pid_t pid) { return cpuTicksAt("/proc/" + std::to_string(pid) + "/stat"); }

// A "Key:  N kB" line of a /proc file, in bytes; -1 when missing.
int64_t procKb(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atoll(line.c_str() + n) * 1024;
  }
  return -1;
}
int64_t rssBytes(pid_t pid) { return procKb("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }
int64_t pssBytes(pid_t pid) { return procKb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:"); }

double mb(int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// CPU ticks of every thread of a process by thread name, numbered names
// ("llvmpipe-3") counted as one ("llvmpipe-N").
using TickSample = std::map<std::string, int64_t>;  // "tid name" -> ticks

TickSample threadTicks(pid_t pid) {
  TickSample sample;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const size_t dash = name.find_last_of('-');
    if (dash != std::string::npos && dash + 1 < name.size() &&
        name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
      name = name.substr(0, dash) + "-N";
    }
    sample[entry.path().filename().string() + " " + name] = cpuTicksAt((entry.path() / "stat").string());
  }
  return sample;
}

void addThreadPercent(const TickSample& before, const TickSample& after, double seconds,
                      std::map<std::string, double>* percent) {
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& [key, ticks] : after) {
    const auto was = before.find(key);
    const int64_t delta = ticks - (was == before.end() ? 0 : was->second);
    (*percent)[key.substr(key.find(' ') + 1)] += static_cast<double>(delta) / hz / seconds * 100.0;
  }
}

// Resident memory of a process by what it maps: Mesa (LLVM, the gallium
// driver, EGL and GL), FFmpeg's libraries, anonymous memory (heaps, stacks,
// buffers) and every other file.
using MemoryByKind = std::map<std::string, int64_t>;

MemoryByKind rssByKind(pid_t pid) {
  MemoryByKind kinds;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  std::string kind = "other";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   path"
      size_t at = 0;
      for (int field = 0; field < 5 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
      const size_t pathAt = at == std::string::npos ? std::string::npos : line.find_first_not_of(' ', at);
      const std::string path = pathAt == std::string::npos ? "" : line.substr(pathAt);
      auto has = [&](const char* part) { return path.find(part) != std::string::npos; };
      if (path.empty() || path[0] == '[') {
        kind = "anonymous";
      } else if (has("libLLVM") || has("/dri/") || has("libgallium") || has("libEGL") || has("libGL") ||
                 has("libglapi") || has("libgbm")) {
        kind = "Mesa";
      } else if (has("/libav") || has("/libsw") || has("/libpostproc")) {
        kind = "FFmpeg";
      } else {
        kind = "other files";
      }
    } else if (line.rfind("Rss:", 0) == 0) {
      kinds[kind] += std::atoll(line.c_str() + 4) * 1024;
    }
  }
  return kinds;
}

std::string kindsText(const MemoryByKind& after, const MemoryByKind& before, int per) {
  std::string text;
  for (const char* kind : {"Mesa", "FFmpeg", "anonymous", "other files"}) {
    const auto a = after.find(kind);
    const auto b = before.find(kind);
    const int64_t bytes = (a == after.end() ? 0 : a->second) - (b == before.end() ? 0 : b->second);
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.1f", text.empty() ? "" : ", ", kind, mb(bytes) / per);
    text += part;
  }
  return text + " MB";
}

// The live media the world's device films, made the way the simulated
// relay makes it (tests/sim/sim_relay.py, bars_media), and its byte rate.
struct Media {
  std::vector<char> bytes;
  double bytesPerSecond = 0;
};

Media makeMedia(const std::filesystem::path& dir) {
  constexpr int kSeconds = 60;
  Media m;
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "smptebars-640x360.ts";
  if (!std::filesystem::exists(path)) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i smptebars=size=640x360:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=16000 -t " +
        std::to_string(kSeconds) +
        " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params log-level=none"
        " -c:a aac -ar 16000 -ac 1 -f mpegts '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) {
      std::filesystem::remove(path);
      return m;
    }
  }
  std::ifstream in(path, std::ios::binary);
  m.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  m.bytesPerSecond = static_cast<double>(m.bytes.size()) / kSeconds;
  return m;
}

// Serves the media over loopback TCP to every client that connects, each
// from the start and at the media's own byte rate, as the device does; a
// client gets nothing until Release(), so that the anchor's memory can be
// read before its first byte.
class MediaServer {
 public:
  explicit MediaServer(const Media& media) : media_(media) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 32) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~MediaServer() {
    stop_ = true;
    Release();
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : clients_) t.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    go_.notify_all();
  }

 private:
  void Accept() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++accepted_;
      clients_.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      go_.wait(lock, [this] { return released_; });
    }
    const auto start = Clock::now();
    size_t sent = 0;
    while (!stop_ && sent < media_.bytes.size()) {
      const double due = std::chrono::duration<double>(Clock::now() - start).count() * media_.bytesPerSecond;
      const size_t upTo = std::min(media_.bytes.size(), static_cast<size_t>(due) + 4096);
      if (upTo > sent) {
        const ssize_t n = ::send(c, media_.bytes.data() + sent, upTo - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(c);
  }

  const Media& media_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::condition_variable go_;
  bool released_ = false;
  std::thread acceptor_;
  std::vector<std::thread> clients_;  // acceptor only, until the destructor
};

// The simulated world with an X server big enough for a 4 x 4 wall of
// 640x360 windows, and the anchor's media.
struct Rig : vsdk::bench::SimWorldRig {
  Rig() : SimWorldRig(4 * kWidth, 4 * kHeight) {
    if (!problem.empty()) return;
    const std::filesystem::path dir = std::filesystem::canonical("/proc/self/exe").parent_path() / "live_cost";
    media = makeMedia(dir);
    if (media.bytes.empty()) problem = "ffmpeg could not make the media";
    // The library keeps each player's last picture under the working
    // folder: the bench's own, not the caller's source tree.
    std::error_code error;
    std::filesystem::current_path(dir, error);
  }
  Media media;
};

std::unique_ptr<Rig>& rigHolder() {
  static std::unique_ptr<Rig> r;
  return r;
}

Rig& rig() {
  if (!rigHolder()) rigHolder() = std::make_unique<Rig>();
  return *rigHolder();
}

// One count's figures, for the table main prints.
struct Row {
  int players = 0;
  int live = 0;           // players that reached play state 2 and kept it
  double cpuPercent = 0;  // of one core, the whole process, above its idle
  int64_t rssBefore = 0;  // before the first player of the run
  int64_t rss = 0;        // while they play
  int64_t pss = 0;
  int64_t pssBefore = 0;
  int64_t rssWaiting = 0;                       // the anchor: with its window, before its first byte
  double keptUp = 0;                            // least play-time advance over wall time
  std::map<std::string, double> threadPercent;  // summed over the players
  MemoryByKind kindsBefore;                     // the library: idle; the anchor: waiting
  MemoryByKind kinds;
};

std::map<std::string, Row>& rows() {
  static std::map<std::string, Row> r;
  return r;
}

struct PlayerSeen {
  std::mutex mutex;
  std::condition_variable changed;
  int urlCode = 1;
  bool urlArrived = false;
  std::string url;
  bool playing = false;
  bool failed = false;
  int64_t playTime = -1;
};

void onUrl(void* userData, ZELSDKResponse* response) {
  auto* seen = static_cast<PlayerSeen*>(userData);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->urlCode = response->code;
  if (response->code == 0 && response->data != nullptr) seen->url = static_cast<const char*>(response->data);
  seen->urlArrived = true;
  seen->changed.notify_all();
}

void onPlayState(int32_t state, int32_t, int32_t, ZELSDKPlayerHandle*, void* context) {
  auto* seen = static_cast<PlayerSeen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  if (state == 2) seen->playing = true;
  if (state == 3 || state == 4 || state == 5) seen->failed = true;
  seen->changed.notify_all();
}

void onPlayTime(int64_t playTime, ZELSDKPlayerHandle*, void* context) {
  auto* seen = static_cast<PlayerSeen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->playTime = playTime;
}

std::vector<Window> makeWall(Display* display, int count) {
  std::vector<Window> windows;
  for (int i = 0; i < count; ++i) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), (i % 4) * kWidth, (i / 4) * kHeight, kWidth,
                                   kHeight, 0, 0, 0);
    XMapWindow(display, w);
    windows.push_back(w);
  }
  XSync(display, False);
  return windows;
}

// A fresh instance per count, made and measured idle before its players
// start, so that each row's memory is its players' own.
void BM_LivePlayers(benchmark::State& state) {
  auto& r = rig();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const pid_t self = getpid();
  Row row;
  row.players = count;
  for (auto _ : state) {
    ZELSDKInstance* instance = ZELSDKCreateInstance();
    ZELSDKSetAKSK(instance, r.accessKey.c_str(), r.secretKey.c_str());
    std::vector<Window> windows = makeWall(r.display, count);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int64_t idleTicks0 = cpuTicks(self);
    const auto idle0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idleTicksPerSecond =
        static_cast<double>(cpuTicks(self) - idleTicks0) / std::chrono::duration<double>(Clock::now() - idle0).count();
    row.rssBefore = rssBytes(self);
    row.pssBefore = pssBytes(self);
    row.kindsBefore = rssByKind(self);

    std::vector<std::unique_ptr<PlayerSeen>> seen;
    std::vector<ZELSDKPlayerHandle*> players;
    for (int i = 0; i < count; ++i) {
      seen.push_back(std::make_unique<PlayerSeen>());
      PlayerSeen& s = *seen.back();
      ZELSDKCallback callback{};
      callback.function = onUrl;
      callback.userData = &s;
      if (ZELSDKGetStreamRequestUrl(instance, callback, kQrCode, "", "video", 2, 1) <= 0) break;
      {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.urlArrived; }) || s.urlCode != 0) break;
      }
      ZELSDKPlayerHandle* player = ZELSDKCreatePlayer(instance, kQrCode, "", 1, 0);
      ZELSDKPlayerCallbacks callbacks{};
      callbacks.onPlayState = onPlayState;
      callbacks.onPlayTime = onPlayTime;
      ZELSDKPlayerSetCallbackContext(player, callbacks, &s);
      ZELSDKPlayerStartPlay(player, s.url.c_str(), kRelayVersion, kStreamingVersion, 2,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(windows[i])));
      players.push_back(player);
    }
    for (auto& s : seen) {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->changed.wait_for(lock, std::chrono::seconds(30), [&] { return s->playing || s->failed; });
    }
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));

    std::vector<int64_t> playTime0;
    for (auto& s : seen) {
      std::lock_guard<std::mutex> lock(s->mutex);
      playTime0.push_back(s->playTime);
    }
    const int64_t ticks0 = cpuTicks(self);
    const TickSample threads0 = threadTicks(self);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(measureSeconds()));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double ticks = static_cast<double>(cpuTicks(self) - ticks0);
    addThreadPercent(threads0, threadTicks(self), elapsed, &row.threadPercent);
    row.rss = rssBytes(self);
    row.pss = pssBytes(self);
    row.kinds = rssByKind(self);
    row.keptUp = 1e9;
    for (size_t i = 0; i < seen.size(); ++i) {
      std::lock_guard<std::mutex> lock(seen[i]->mutex);
      const bool live = seen[i]->playing && !seen[i]->failed && playTime0[i] >= 0;
      row.live += live ? 1 : 0;
      row.keptUp =
          std::min(row.keptUp, live ? static_cast<double>(seen[i]->playTime - playTime0[i]) / 1000.0 / elapsed : 0.0);
    }
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    row.cpuPercent = (ticks / elapsed - idleTicksPerSecond) / hz * 100.0;

    for (ZELSDKPlayerHandle* p : players) ZELSDKPlayerStopPlay(p);
    for (ZELSDKPlayerHandle* p : players) ZELSDKDestroyPlayer(p);
    ZELSDKDestroyInstance(instance);
    for (Window w : windows) XDestroyWindow(r.display, w);
    XSync(r.display, False);
    // The device has seen every client go before the next count starts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  if (row.live < count) state.SkipWithError("not every player played live");
  state.counters["cpu_per_player_pct"] = row.cpuPercent / count;
  state.counters["rss_MB"] = mb(row.rss);
  rows()["library " + std::to_string(count)] = row;
}
BENCHMARK(BM_LivePlayers)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

// ffplay, one process per player, each from the media server into its own
// window of the same size on the same X server.
void BM_FfplayAnchor(benchmark::State& state) {
  auto& r = rig();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  Row row;
  row.players = count;
  for (auto _ : state) {
    MediaServer server(r.media);
    // SDL draws with GLES 2 through EGL, as the library's GL display does.
    setenv("SDL_RENDER_DRIVER", "opengles2", 1);
    setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::unique_ptr<zeltest::ChildProcess>> players;
    for (int i = 0; i < count; ++i) {
      players.push_back(std::make_unique<zeltest::ChildProcess>(std::vector<std::string>{
          "/usr/bin/ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-noborder", "-left",
          std::to_string((i % 4) * kWidth), "-top", std::to_string((i / 4) * kHeight), "-x", std::to_string(kWidth),
          "-y", std::to_string(kHeight), "-f", "mpegts", "tcp://127.0.0.1:" + std::to_string(server.port())}));
    }
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("SDL_VIDEO_X11_FORCE_EGL");
    unsetenv("SDL_AUDIODRIVER");
    const auto connectedBy = Clock::now() + std::chrono::seconds(20);
    while (server.accepted() < count && Clock::now() < connectedBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto& p : players) row.rssWaiting += rssBytes(p->pid());
    row.kindsBefore = rssByKind(players[0]->pid());
    server.Release();
    std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
    int64_t ticks0 = 0;
    std::vector<TickSample> threads0;
    for (auto& p : players) {
      ticks0 += cpuTicks(p->pid());
      threads0.push_back(threadTicks(p->pid()));
    }
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(measureSeconds()));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    int64_t ticks1 = 0;
    row.kinds = rssByKind(players[0]->pid());
    for (size_t i = 0; i < players.size(); ++i) {
      auto& p = players[i];
      addThreadPercent(threads0[i], threadTicks(p->pid()), elapsed, &row.threadPercent);
      ticks1 += cpuTicks(p->pid());
      row.rss += rssBytes(p->pid());
      row.pss += pssBytes(p->pid());
      // A player that died reads as gone: its /proc entry has no status.
      row.live += kill(p->pid(), 0) == 0 && rssBytes(p->pid()) > 0 ? 1 : 0;
    }
    row.cpuPercent = static_cast<double>(ticks1 - ticks0) / elapsed / static_cast<double>(sysconf(_SC_CLK_TCK)) * 100.0;
    row.keptUp = 1.0;
    for (auto& p : players) p->Stop();
  }
  if (row.live < count) state.SkipWithError("not every ffplay played");
  state.counters["cpu_per_player_pct"] = row.cpuPercent / count;
  state.counters["rss_MB"] = mb(row.rss) / count;
  rows()["ffplay " + std::to_string(count)] = row;
}
BENCHMARK(BM_FfplayAnchor)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

// The busiest thread names of a row, per player.
std::string threadsText(const Row& row) {
  std::vector<std::pair<double, std::string>> busy;
  double rest = 0;
  for (const auto& [name, percent] : row.threadPercent) busy.emplace_back(percent, name);
  std::sort(busy.rbegin(), busy.rend());
  std::string text;
  for (size_t i = 0; i < busy.size(); ++i) {
    if (i >= 4) {
      rest += busy[i].first;
      continue;
    }
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.1f", text.empty() ? "" : ", ", busy[i].second.c_str(),
                  busy[i].first / row.players);
    text += part;
  }
  char part[48];
  std::snprintf(part, sizeof part, ", rest %.1f %%", rest / row.players);
  return text + part;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rigHolder().reset();
  auto& all = rows();
  if (all.empty()) {
    std::printf("live cost: no figures\n");
    return 1;
  }
  std::printf(
      "live 640x360 H.264 25 fps + AAC, %d s per count, CPU in %% of one core (shared machine: other"
      " builds run beside this)\n",
      measureSeconds());
  for (const int n : {1, 4, 16}) {
    const std::string libName = "library " + std::to_string(n);
    const std::string ffName = "ffplay " + std::to_string(n);
    if (all.count(ffName) != 0) {
      const Row& f = all[ffName];
      std::printf(
          "%-10s played %2d/%-2d  CPU/player %5.1f %%  RSS/player %6.1f MB (waiting with its window %5.1f,"
          " playing adds %5.1f)  PSS/player %6.1f MB\n",
          ffName.c_str(), f.live, f.players, f.cpuPercent / f.players, mb(f.rss) / f.players,
          mb(f.rssWaiting) / f.players, mb(f.rss - f.rssWaiting) / f.players, mb(f.pss) / f.players);
      std::printf("           CPU/player by thread: %s\n", threadsText(f).c_str());
    }
    if (all.count(libName) != 0) {
      const Row& l = all[libName];
      const double anchor = all.count(ffName) != 0       ? all[ffName].cpuPercent / n
                            : all.count("ffplay 1") != 0 ? all["ffplay 1"].cpuPercent
                                                         : 0.0;
      std::printf(
          "%-10s live %2d/%-2d    CPU/player %5.1f %% = %.2fx ffplay's (goal <= 1.2x)  RSS %6.1f -> %6.1f MB"
          "  PSS %6.1f -> %6.1f MB  play time kept up >= %.2f of the wall clock\n",
          libName.c_str(), l.live, l.players, l.cpuPercent / n, l.cpuPercent / n / anchor, mb(l.rssBefore), mb(l.rss),
          mb(l.pssBefore), mb(l.pss), l.keptUp);
      std::printf("           CPU/player by thread: %s\n", threadsText(l).c_str());
    }
  }
  // Only a run with both the single player and the anchor (the whole
  // program, not a filtered part) compares memory.
  if (all.count("ffplay 1") == 0 || all.count("library 1") == 0) return 0;
  const Row& ff = all["ffplay 1"];
  const Row& one = all["library 1"];
  const int64_t firstPlayer = one.rss - one.rssBefore;
  std::printf(
      "first player's RSS: +%.1f MB = %.2fx ffplay's whole RSS (%.1f MB), %.2fx what ffplay adds to its"
      " waiting window while it plays (%.1f MB)   goal <= 1.2x\n",
      mb(firstPlayer), static_cast<double>(firstPlayer) / static_cast<double>(ff.rss), mb(ff.rss),
      static_cast<double>(firstPlayer) / static_cast<double>(ff.rss - ff.rssWaiting), mb(ff.rss - ff.rssWaiting));
  std::printf("  the first player's RSS by kind: %s\n", kindsText(one.kinds, one.kindsBefore, 1).c_str());
  std::printf("  ffplay's whole RSS by kind:     %s\n", kindsText(ff.kinds, {}, 1).c_str());
  std::printf("  ffplay's playing increment:     %s\n", kindsText(ff.kinds, ff.kindsBefore, 1).c_str());
  for (const int n : {4, 16}) {
    const std::string name = "library " + std::to_string(n);
    if (all.count(name) == 0) continue;
    const Row& l = all[name];
    std::printf("%s: each further player adds %.1f MB PSS, %.1f MB RSS (against 1 playing)   goal <= 25 MB\n",
                name.c_str(), mb(l.pss - one.pss) / (n - 1), mb(l.rss - one.rss) / (n - 1));
  }
  return 0;
}
