// Presenting one 1080p frame on a 1920 x 1080 X window under Xvfb: through
// the DXVA2 display with YUY2 input surfaces, through the DirectDraw display
// with a software-converted BGRA surface, and as the floor, one cached
// sws_scale into an MIT-SHM image plus XShmPutImage, in the same run. The
// ratio of each display to the floor is printed at the end (goal: at most
// 1.2).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "media/frame/frame.h"
#include "media/render/ddraw_display.h"
#include "media/render/dxva2_display.h"
#include "standins/d3d9/d3d9.h"
#include "standins/window/native_window.h"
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
    for (int x = 0; x < kWidth; ++x) frame.avFrame->data[0][y * frame.avFrame->linesize[0] + x] = (x + y + shift) & 0xFF;
  }
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < kHeight / 2; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) frame.avFrame->data[p][y * frame.avFrame->linesize[p] + x] = (x * p + y) & 0xFF;
    }
  }
  frame.format = 10;
}

double gNsDxva2 = 0;
double gNsDDraw = 0;
double gNsFloor = 0;

double nsPerIteration(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The run's screen, or null (the benchmark marked skipped) without Xvfb.
Screen* readyScreen(benchmark::State& state) {
  Screen& s = screen();
  if (s.x != nullptr) return &s;
  state.SkipWithError("no Xvfb");
  return nullptr;
}

// Presents the same frame in a loop; the time per present in *ns.
template <typename Make>
void presentLoop(benchmark::State& state, Make make, double* ns) {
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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (display->displayFrame(&frame) != 0) state.SkipWithError("present failed");
  }
  *ns = nsPerIteration(state, start);
  display->uninit();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Dxva2Yuy2(benchmark::State& state) {
  // An AMD adapter makes the display upload YUY2.
  vp::GraphicsKnobs knobs;
  knobs.adapters = {{"Radeon", 0x1002}};
  vp::ScopedGraphicsKnobs scoped(knobs);
  vmedia::render::refreshAmdAdapterPresent();
  presentLoop(state, [] { return std::make_unique<vmedia::render::DXVA2Display>(); }, &gNsDxva2);
  vmedia::render::refreshAmdAdapterPresent();
}

void BM_DDrawBgra(benchmark::State& state) {
  vp::GraphicsKnobs knobs;
  knobs.ddrawStretch = false;
  vp::ScopedGraphicsKnobs scoped(knobs);
  presentLoop(state, [] { return std::make_unique<vmedia::render::DDrawDisplay>(); }, &gNsDDraw);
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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sws = sws_getCachedContext(sws, kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                               nullptr, nullptr, nullptr);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(image->data), nullptr, nullptr, nullptr};
    const int pitches[4] = {image->bytes_per_line, 0, 0, 0};
    sws_scale(sws, frame.avFrame->data, frame.avFrame->linesize, 0, kHeight, planes, pitches);
    XShmPutImage(s.x, s.xid, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
    XSync(s.x, False);
  }
  gNsFloor = nsPerIteration(state, start);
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gScreen.reset();
  if (gNsFloor > 0) {
    std::printf("per frame: sws_scale + XShmPutImage %.2f ms, DXVA2 (YUY2) %.2f ms, DirectDraw (BGRA) %.2f ms\n",
                gNsFloor / 1e6, gNsDxva2 / 1e6, gNsDDraw / 1e6);
    std::printf("ratio to the floor: DXVA2 %.2f, DirectDraw %.2f (goal <= 1.2)\n", gNsDxva2 / gNsFloor,
                gNsDDraw / gNsFloor);
  }
  return 0;
}
