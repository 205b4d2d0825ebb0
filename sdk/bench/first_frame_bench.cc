// Live starts through the exported C interface on loopback, as an
// integrator's program makes them: the simulated world's cloud gives the
// stream address, the library's relay client asks the simulated relay,
// which joins the stream to the world's device, and the device's live bars
// play into an X11 window under Xvfb. Over 20 starts: from
// ZELSDKPlayerStartPlay to onPlayState 2, P50 and P95.
//
// Anchor, measured in the same run: three round trips of a bare OpenSSL
// client on a fresh TLS connection to the same relay, plus the device's own
// time from reading the start request to writing its first media part
// (which begins with the IDR picture; the device logs it). Prints the ratio
// of the first figure to the anchor (goal: at most 1.0).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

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

#include "sdk/include/ZELCloudSDK.h"
#include "tests/support/private_loopback.h"
#include "tests/support/relay_tls_round_trips.h"
#include "tests/support/sim_process.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros (Status, None) would rewrite names in the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStarts = 20;
// The world's first camera, channel 1, and the versions the cloud gives for it.
constexpr char kQrCode[] = "SIMQR000000000001";
constexpr char kRelayVersion[] = "1.3";
constexpr char kStreamingVersion[] = "1.0";
// The library's built-in cloud address is this loopback port.
constexpr char kBuiltInCloudPort[] = "18443";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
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
  Clock::time_point playingAt{};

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

// The simulated platform in a network namespace of its own (the built-in
// port must be free), an X server and a window to play into.
struct Rig {
  Rig() {
    if (!xvfb.started()) {
      problem = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    zeltest::enterPrivateLoopback();
    setenv("ZELSIM_CLOUD_API_PORT", kBuiltInCloudPort, 1);
    sim = std::make_unique<zeltest::SimProcess>(std::vector<std::string>{"cloud", "relay", "device-session"});
    unsetenv("ZELSIM_CLOUD_API_PORT");
    if (!sim->ready()) {
      problem = sim->error();
      return;
    }
    std::ifstream worldFile(ZEL_SIM_WORLD_FILE);
    const auto world = nlohmann::json::parse(worldFile, nullptr, false);
    if (world.is_discarded()) {
      problem = "no world file";
      return;
    }
    const auto& keys = world["credentials"]["api"];
    accessKey = keys.value("accessKey", "");
    secretKey = keys.value("secretKey", "");
    display = XOpenDisplay(xvfb.display().c_str());
    if (display == nullptr) {
      problem = "no X display";
      return;
    }
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 360, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
  }
  ~Rig() {
    if (display != nullptr) {
      XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }

  // Lines the device printed that start with prefix, in order.
  std::vector<std::string> DeviceLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : sim->OutputLines()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  zeltest::XvfbServer xvfb;
  std::unique_ptr<zeltest::SimProcess> sim;
  std::string problem;
  std::string accessKey;
  std::string secretKey;
  Display* display = nullptr;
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

struct Figures {
  std::vector<double> startToPlayingMs;
  std::vector<double> tlsRoundTripsMs;
};

Figures& figures() {
  static Figures f;
  return f;
}

// One live start; the address and the handle are made before the clock
// starts, and the device has seen the client go before the next start.
bool oneStart(Rig& r, ZELSDKInstance* instance, int index) {
  Seen seen;
  ZELSDKCallback callback{};
  callback.function = onUrl;
  callback.userData = &seen;
  if (ZELSDKGetStreamRequestUrl(instance, callback, kQrCode, "", "video", 2, 1) <= 0) return false;
  if (!seen.WaitFor([&] { return seen.urlArrived; }, 30) || seen.urlCode != 0 || seen.url.empty()) return false;
  ZELSDKPlayerHandle* player = ZELSDKCreatePlayer(instance, kQrCode, "", 1, 0);
  ZELSDKPlayerCallbacks callbacks{};
  callbacks.onPlayState = onPlayState;
  ZELSDKPlayerSetCallbackContext(player, callbacks, &seen);
  const auto start = Clock::now();
  ZELSDKPlayerStartPlay(player, seen.url.c_str(), kRelayVersion, kStreamingVersion, 2,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(r.window)));
  const bool played = seen.WaitFor([&] { return seen.playing || seen.failed; }, 30) && seen.playing;
  if (played) {
    figures().startToPlayingMs.push_back(std::chrono::duration<double, std::milli>(seen.playingAt - start).count());
  }
  ZELSDKPlayerStopPlay(player);
  ZELSDKDestroyPlayer(player);
  const auto closedBy = Clock::now() + std::chrono::seconds(10);
  while (r.DeviceLines("device-session end session").size() < static_cast<size_t>(index + 1) &&
         Clock::now() < closedBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return played;
}

void BM_StartPlayToPlaying(benchmark::State& state) {
  auto& r = rig();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  ZELSDKInstance* instance = ZELSDKCreateInstance();
  ZELSDKSetAKSK(instance, r.accessKey.c_str(), r.secretKey.c_str());
  for (auto _ : state) {
    for (int i = 0; i < kStarts; ++i) {
      if (!oneStart(r, instance, i)) {
        state.SkipWithError("a live start did not reach play state 2");
        break;
      }
    }
  }
  ZELSDKDestroyInstance(instance);
}
BENCHMARK(BM_StartPlayToPlaying)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BareTlsRoundTrips(benchmark::State& state) {
  auto& r = rig();
  if (!r.problem.empty()) {
    state.SkipWithError(r.problem.c_str());
    return;
  }
  for (auto _ : state) {
    if (!zeltest::relayTlsRoundTripsRuns(kStarts, r.sim->Port("relay"), ZEL_SIM_CA_FILE, "localhost",
                                         &figures().tlsRoundTripsMs)) {
      state.SkipWithError("the bare TLS client did not reach the relay");
      return;
    }
  }
}
BENCHMARK(BM_BareTlsRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = figures();
  const std::vector<double> devicePartMs =
      rig().sim ? zeltest::deviceFirstPartMs(rig().sim->OutputLines()) : std::vector<double>();
  rigHolder().reset();
  if (f.startToPlayingMs.empty() || f.tlsRoundTripsMs.empty() || devicePartMs.empty()) {
    std::printf("first frame: no figures\n");
    return 1;
  }
  const double anchor = percentile(f.tlsRoundTripsMs, 0.5) + percentile(devicePartMs, 0.5);
  std::printf("StartPlay -> onPlayState 2: P50 %.2f ms, P95 %.2f ms (%zu starts)\n",
              percentile(f.startToPlayingMs, 0.5), percentile(f.startToPlayingMs, 0.95), f.startToPlayingMs.size());
  std::printf("anchor: bare TLS 3 round trips P50 %.2f ms + device start->first IDR part P50 %.2f ms (%zu) = %.2f ms\n",
              percentile(f.tlsRoundTripsMs, 0.5), percentile(devicePartMs, 0.5), devicePartMs.size(), anchor);
  std::printf("ratio (StartPlay -> play state 2 P50 / anchor): %.2f (goal <= 1.0)\n",
              percentile(f.startToPlayingMs, 0.5) / anchor);
  return 0;
}
