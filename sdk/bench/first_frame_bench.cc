// Live starts through the exported C interface on loopback, as an
// integrator's program makes them, on the simulated platform's default world
// (the one `./dev.sh demo` plays): the world's cloud gives the stream
// address, the library's relay client asks the simulated relay, which joins
// the stream to the world's device, and the device's live bars play into an
// X11 window under Xvfb. Several fresh instances, each making a few starts
// in a row: from ZELSDKPlayerStartPlay to the first picture in the window
// (read back from the X server), P50 and P95 for the first start of each
// instance and for the later ones; beside them the time to play state 2 and
// from the first picture to the first onPlayTime.
//
// Anchor, measured in the same run: three round trips of a bare OpenSSL
// client on a fresh TLS connection to the same relay, plus the device's own
// time from reading the start request to writing its first media part
// (which holds the IDR picture; the device logs it). Goal: P50 at most the
// anchor + 20 ms, P95 at most twice P50.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/bench/sim_world_rig.h"
#include "sdk/include/ZELCloudSDK.h"
#include "tests/support/private_loopback.h"
#include "tests/support/relay_tls_round_trips.h"
#include "tests/support/sim_process.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (Status, None) would rewrite names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// Fresh instances, and the starts each makes in a row.
constexpr int kInstances = 8;
constexpr int kStartsPerInstance = 4;
// The world's first camera, channel 1, and the versions the cloud gives for it.
constexpr char kQrCode[] = "SIMQR000000000001";
constexpr char kRelayVersion[] = "1.3";
constexpr char kStreamingVersion[] = "1.0";
// The library's built-in cloud address is this loopback port.
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What the callbacks saw, read by the bench's thread under the lock.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  int urlCode = 1;
  bool urlArrived = false;
  std::string url;
  bool playing = false;
  bool failed = false;
  bool timed = false;
  Clock::time_point playingAt{};
  Clock::time_point firstPlayTimeAt{};

  template <class Done>
  bool WaitFor(Done done, int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), done);
  }
};

void onUrl(void* userData, ZELSDKResponse* response) {
  auto* seen = static_cast<Seen*>(userData);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->urlCode = response->code;
  if (response->code == 0 && response->data != nullptr) seen->url = static_cast<const char*>(response->data);
  seen->urlArrived = true;
  seen->changed.notify_all();
}

void onPlayState(int32_t state, int32_t, int32_t, ZELSDKPlayerHandle*, void* context) {
  const auto now = Clock::now();
  auto* seen = static_cast<Seen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  if (state == 2 && !seen->playing) {
    seen->playing = true;
    seen->playingAt = now;
  } else if (state == 3 || state == 4 || state == 5) {
    seen->failed = true;
  }
  seen->changed.notify_all();
}

void onPlayTime(int64_t, ZELSDKPlayerHandle*, void* context) {
  const auto now = Clock::now();
  auto* seen = static_cast<Seen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  if (!seen->timed) {
    seen->timed = true;
    seen->firstPlayTimeAt = now;
  }
  seen->changed.notify_all();
}

// The simulated world and a window to play into.
struct Rig : vsdk::bench::SimWorldRig {
  Rig() : SimWorldRig(1280, 720) {
    if (!problem.empty()) return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~Rig() {
    if (display != nullptr) XDestroyWindow(display, window);
  }

  // Lines the device printed that start with prefix, in order.
  std::vector<std::string> DeviceLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : sim->OutputLines()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  // True once the window shows something other than black: a strip across
  // its middle, where every bar of the test picture crosses.
  bool ShowsPicture() const {
    XImage* strip = XGetImage(display, window, 0, kWindowHeight / 3, kWindowWidth, 2, AllPlanes, ZPixmap);
    if (strip == nullptr) return false;
    bool lit = false;
    for (int x = 0; x < kWindowWidth && !lit; x += 8) lit = (XGetPixel(strip, x, 0) & 0xFFFFFF) != 0;
    XDestroyImage(strip);
    return lit;
  }

  void Blank() const {
    XClearWindow(display, window);
    XSync(display, False);
  }

  Window window = 0;
};

// Made by the first benchmark that runs; main ends it, so that the X
// server and the simulated platform go with the program.
std::unique_ptr<Rig>& rigHolder() {
  static std::unique_ptr<Rig> r;
  return r;
}

Rig& rig() {
  if (!rigHolder()) rigHolder() = std::make_unique<Rig>();
  return *rigHolder();
}

struct Starts {
  std::vector<double> toPicture;
  std::vector<double> toPlaying;
  std::vector<double> pictureToPlayTime;
};

struct Figures {
  Starts first;  // the first start of each fresh instance
  Starts later;
  std::vector<double> tlsRoundTripsMs;
  int devicesSeen = 0;  // sessions the device ended so far
};

Figures& figures() {
  static Figures f;
  return f;
}

// One live start; the address and the handle are made before the clock
// starts, and the device has seen the client go before the next start.
bool oneStart(Rig& r, ZELSDKInstance* instance, Starts* into) {
  Seen seen;
  ZELSDKCallback callback{};
  callback.function = onUrl;
  callback.userData = &seen;
  if (ZELSDKGetStreamRequestUrl(instance, callback, kQrCode, "", "video", 2, 1) <= 0) return false;
  if (!seen.WaitFor([&] { return seen.urlArrived; }, 30) || seen.urlCode != 0 || seen.url.empty()) return false;
  ZELSDKPlayerHandle* player = ZELSDKCreatePlayer(instance, kQrCode, "", 1, 0);
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayState = onPlayState;
  callbacks.onPlayTime = onPlayTime;
  ZELSDKPlayerSetCallbackContext(player, callbacks, &seen);
  r.Blank();
  const auto start = Clock::now();
  ZELSDKPlayerStartPlay(player, seen.url.c_str(), kRelayVersion, kStreamingVersion, 2,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(r.window)));
  // The window is read back every millisecond until the first picture.
  Clock::time_point pictureAt{};
  const auto giveUp = start + std::chrono::seconds(30);
  while (Clock::now() < giveUp) {
    if (r.ShowsPicture()) {
      pictureAt = Clock::now();
      break;
    }
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      if (seen.failed) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool shown = pictureAt != Clock::time_point{};
  const bool timed = shown && seen.WaitFor([&] { return (seen.playing && seen.timed) || seen.failed; }, 10) &&
                     seen.playing && seen.timed;
  if (timed) {
    into->toPicture.push_back(msBetween(start, pictureAt));
    into->toPlaying.push_back(msBetween(start, seen.playingAt));
    into->pictureToPlayTime.push_back(msBetween(pictureAt, seen.firstPlayTimeAt));
  }
  ZELSDKPlayerStopPlay(player);
  ZELSDKDestroyPlayer(player);
  const size_t ended = static_cast<size_t>(++figures().devicesSeen);
  const auto closedBy = Clock::now() + std::chrono::seconds(10);
  while (r.DeviceLines("device-session end session").size() < ended && Clock::now() < closedBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return timed;
}

void BM_StartPlayToFirstPicture(benchmark::State& state) {
  auto& r = rig();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kInstances; ++i) {
      ZELSDKInstance* instance = ZELSDKCreateInstance();
      ZELSDKSetAKSK(instance, r.accessKey.c_str(), r.secretKey.c_str());
      bool ok = true;
      for (int n = 0; n < kStartsPerInstance && ok; ++n) {
        ok = oneStart(r, instance, n == 0 ? &figures().first : &figures().later);
      }
      ZELSDKDestroyInstance(instance);
      if (!ok) {
        state.SkipWithError("a live start showed no picture or no play time");
        return;
      }
    }
  }
}
BENCHMARK(BM_StartPlayToFirstPicture)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareTlsRoundTrips(benchmark::State& state) {
  auto& r = rig();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  for (auto _ : state) {
    if (!zeltest::relayTlsRoundTripsRuns(kInstances * kStartsPerInstance, r.sim->Port("relay"), ZEL_SIM_CA_FILE,
                                         "localhost", &figures().tlsRoundTripsMs)) {
      state.SkipWithError("the bare TLS client did not reach the relay");
      return;
    }
  }
}
BENCHMARK(BM_BareTlsRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

void printStarts(const char* which, const Starts& s, double goalP50) {
  const double p50 = percentile(s.toPicture, 0.5);
  const double p95 = percentile(s.toPicture, 0.95);
  std::printf("first picture, %s: P50 %.1f ms, P95 %.1f ms (%zu starts)   goal P50 <= %.1f ms, P95 <= %.1f ms: %s\n",
              which, p50, p95, s.toPicture.size(), goalP50, 2 * p50,
              p50 <= goalP50 && p95 <= 2 * p50 ? "met" : "NOT met");
  std::printf("  play state 2 P50 %.1f ms; first onPlayTime P50 %.1f ms after the first picture\n",
              percentile(s.toPlaying, 0.5), percentile(s.pictureToPlayTime, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = figures();
  const std::vector<double> devicePartMs =
      rig().sim ? zeltest::deviceFirstPartMs(rig().sim->OutputLines()) : std::vector<double>();
  rigHolder().reset();
  if (f.first.toPicture.empty() || f.later.toPicture.empty() || f.tlsRoundTripsMs.empty() || devicePartMs.empty()) {
    std::printf("first picture: no figures\n");
    return 1;
  }
  const double anchor = percentile(f.tlsRoundTripsMs, 0.5) + percentile(devicePartMs, 0.5);
  std::printf(
      "anchor: bare TLS 3 round trips P50 %.2f ms + device start request -> first IDR part P50 %.2f ms (%zu)"
      " = %.2f ms\n",
      percentile(f.tlsRoundTripsMs, 0.5), percentile(devicePartMs, 0.5), devicePartMs.size(), anchor);
  printStarts("first start of a fresh instance", f.first, anchor + 20);
  printStarts("later starts", f.later, anchor + 20);
  return 0;
}
