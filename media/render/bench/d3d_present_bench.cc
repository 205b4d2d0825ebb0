// Presenting one 1080p frame on a 1920 x 1080 X window under Xvfb: through
// the DXVA2 display with YUY2 input surfaces, through the DirectDraw display
// with a software-converted BGRA surface, and as the floor, one cached
// sws_scale into an MIT-SHM image plus XShmPutImage, in the same run. The
// three run back to back in several rounds; the ratio of each display to
// the floor of its own round is printed at the end as min, median and max
// over the rounds (goal: at most 1.2), since a shared machine's load moves
// from one second to the next.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "media/frame/frame.h"
#include "media/render/ddraw_display.h"
#include "media/render/dxva2_display.h"
#include "standins/d3d9/d3d9.h"
#include "standins/window/native_window.h"
#include "tests/support/bench_rounds.h"
#include "tests/support/xvfb_server.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

namespace vp = vutil::platform;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Screen {
  zeltest::XvfbServer xvfb{kWidth, kHeight};
  ::Display* x = nullptr;
  Window xid = 0;
  Screen() {
    if (!xvfb.started()) return;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    x = static_cast<::Display*>(vp::x11Display());
    xid = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(x, xid);
    XSync(x, False);
  }
};

// One server for the whole run, stopped by main when the run is over.
std::unique_ptr<Screen> gScreen;

Screen& screen() {
  if (!gScreen) gScreen = std::make_unique<Screen>();
  return *gScreen;
}

// A moving-gradient 1080p picture, as a decoder would hand it over.
void fillFrame(vmedia::Frame& frame, int shift) {
  av_frame_unref(frame.avFrame);
  frame.avFrame->format = AV_PIX_FMT_YUV420P;
  frame.avFrame->width = kWidth;
  frame.avFrame->height = kHeight;
  av_frame_get_buffer(frame.avFrame, 64);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      frame.avFrame->data[0][y * frame.avFrame->linesize[0] + x] = (x + y + shift) & 0xFF;
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < kHeight / 2; ++y) {
      for (int x = 0; x < kWidth / 2; ++x)
        frame.avFrame->data[p][y * frame.avFrame->linesize[p] + x] = (x * p + y) & 0xFF;
    }
  }
  frame.format = 10;
}

// Per frame: wall time, and this process's CPU time (the server's share, one
// XShmPutImage of the same picture, is alike in all three).
struct Cost {
  double wallNs = 0;
  double cpuNs = 0;
};
Cost gDxva2;
Cost gDDraw;
Cost gFloor;

double processCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Started by the loop; done() gives the cost per iteration.
struct CostClock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = processCpuNs();
  Cost done(const benchmark::State& state) const {
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    return {std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall).count() / n,
            (processCpuNs() - cpu) / n};
  }
};

// The run's screen, or null (the benchmark marked skipped) without Xvfb.
Screen* readyScreen(benchmark::State& state) {
  Screen& s = screen();
  if (s.x != nullptr) return &s;
  state.SkipWithError("no Xvfb");
  return nullptr;
}

// Presents the same frame in a loop; the time per present in *ns.
template <typename Make>
void presentLoop(benchmark::State& state, Make make, Cost* cost) {
  Screen* screenOrNull = readyScreen(state);
  if (screenOrNull == nullptr) return;
  Screen& s = *screenOrNull;
  vmedia::Frame frame;
  fillFrame(frame, 0);
  auto display = make();
  if (display->init(vp::fromX11Window(s.xid)) != 0) {
    state.SkipWithError("display init failed");
    return;
  }
  display->displayFrame(&frame);
  const CostClock clock;
  for (auto _ : state) {
    if (display->displayFrame(&frame) != 0) state.SkipWithError("present failed");
  }
  *cost = clock.done(state);
  display->uninit();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Dxva2Yuy2(benchmark::State& state) {
  // An AMD adapter makes the display upload YUY2.
  vp::GraphicsKnobs knobs;
  knobs.adapters = {{"Radeon", 0x1002}};
  vp::ScopedGraphicsKnobs scoped(knobs);
  vmedia::render::refreshAmdAdapterPresent();
  presentLoop(
      state, [] { return std::make_unique<vmedia::render::DXVA2Display>(); }, &gDxva2);
  vmedia::render::refreshAmdAdapterPresent();
}

void BM_DDrawBgra(benchmark::State& state) {
  vp::GraphicsKnobs knobs;
  knobs.ddrawStretch = false;
  vp::ScopedGraphicsKnobs scoped(knobs);
  presentLoop(
      state, [] { return std::make_unique<vmedia::render::DDrawDisplay>(); }, &gDDraw);
}

void BM_SwsScaleXShmPut(benchmark::State& state) {
  Screen* screenOrNull = readyScreen(state);
  if (screenOrNull == nullptr) return;
  Screen& s = *screenOrNull;
  vmedia::Frame frame;
  fillFrame(frame, 0);
  XShmSegmentInfo shm{};
  const int scr = DefaultScreen(s.x);
  XImage* image = XShmCreateImage(s.x, DefaultVisual(s.x, scr), static_cast<unsigned>(DefaultDepth(s.x, scr)), ZPixmap,
                                  nullptr, &shm, kWidth, kHeight);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shmctl(shm.shmid, IPC_RMID, nullptr);
  XShmAttach(s.x, &shm);
  GC gc = XCreateGC(s.x, s.xid, 0, nullptr);
  SwsContext* sws = nullptr;
  const CostClock clock;
  for (auto _ : state) {
    sws = sws_getCachedContext(sws, kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(image->data), nullptr, nullptr, nullptr};
    const int pitches[4] = {image->bytes_per_line, 0, 0, 0};
    sws_scale(sws, frame.avFrame->data, frame.avFrame->linesize, 0, kHeight, planes, pitches);
    XShmPutImage(s.x, s.xid, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
    XSync(s.x, False);
  }
  gFloor = clock.done(state);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  sws_freeContext(sws);
  XShmDetach(s.x, &shm);
  XSync(s.x, False);
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(s.x, gc);
  shmdt(shm.shmaddr);
}

BENCHMARK(BM_SwsScaleXShmPut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxva2Yuy2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DDrawBgra)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<double> ddrawRatios;
  std::vector<double> cpuRatios[2];
  const zeltest::BenchSpread dxva2 = zeltest::runBenchRounds(
      7, [] { gFloor = gDxva2 = gDDraw = {}; },
      [&]() -> std::optional<double> {
        if (gFloor.wallNs <= 0 || gDxva2.wallNs <= 0 || gDDraw.wallNs <= 0) return std::nullopt;
        std::printf(
            "round: sws_scale + XShmPutImage %.2f ms (CPU %.2f), DXVA2 (YUY2) %.2f ms (CPU %.2f), "
            "DirectDraw (BGRA) %.2f ms (CPU %.2f)\n",
            gFloor.wallNs / 1e6, gFloor.cpuNs / 1e6, gDxva2.wallNs / 1e6, gDxva2.cpuNs / 1e6, gDDraw.wallNs / 1e6,
            gDDraw.cpuNs / 1e6);
        ddrawRatios.push_back(gDDraw.wallNs / gFloor.wallNs);
        cpuRatios[0].push_back(gDxva2.cpuNs / gFloor.cpuNs);
        cpuRatios[1].push_back(gDDraw.cpuNs / gFloor.cpuNs);
        return gDxva2.wallNs / gFloor.wallNs;
      });
  benchmark::Shutdown();
  gScreen.reset();
  if (dxva2.rounds > 0) {
    for (auto* figures : {&ddrawRatios, &cpuRatios[0], &cpuRatios[1]}) std::sort(figures->begin(), figures->end());
    auto spread = [](const std::vector<double>& v) {
      std::printf("%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    };
    std::printf(
        "ratio to the floor over %zu rounds (min / median / max, goal <= 1.2): DXVA2 %.2f / %.2f / %.2f, "
        "DirectDraw ",
        dxva2.rounds, dxva2.min, dxva2.median, dxva2.max);
    spread(ddrawRatios);
    std::printf("\nthis process's CPU per frame to the floor's: DXVA2 ");
    spread(cpuRatios[0]);
    std::printf(", DirectDraw ");
    spread(cpuRatios[1]);
    std::printf("\n");
  }
  return 0;
}
