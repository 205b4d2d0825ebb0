// The audio render on the real clock with its threads all running: a decoder
// thread producing, the render thread stepping and changing the speed while
// the fill thread writes through Sonic, and a manager thread querying.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/render/audio_render.h"
#include "media/render/tests/audio_out_test_util.h"
#include "tests/support/test_support.h"

namespace vmedia::render {
namespace {

namespace pf = vutil::platform;
using test::PcmFormat;

TEST(AudioRenderThreads, SpeedChangesWhileTheFillThreadWrites) {
  const PcmFormat f{48000, 2, 16};
  const std::vector<uint8_t> input =
      test::makePcm("threads_src", f, {"sine=f=440:r=48000:d=2", "sine=f=660:r=48000:d=2"});
  pf::setRenderSinkFactory([] { return pf::makeNullRenderSink(); });
  auto sync = std::make_shared<AVSync>(3);
  auto queue = std::make_shared<FrameQueue>(32);
  auto wake = std::make_shared<vutil::threads::Semaphore>();
  AudioRender render(3, reinterpret_cast<void*>(0x1), sync);
  std::atomic<int> frames{0}, finished{0};
  AudioRenderCB cb;
  cb.audioFrame = [&](int64_t, const Frame*) { frames.fetch_add(1); };
  cb.finished = [&](int64_t) { finished.fetch_add(1); };
  render.setCallbacks(&cb);
  render.setSignal(wake);
  render.setInputQueue(queue);
  render.setRenderMode(1);

  std::atomic<bool> done{false};
  std::thread decoder([&] {
    const int frameBytes = f.rate / 50 * f.align();
    size_t fed = 0;
    while (!done.load()) {
      if (fed + frameBytes > input.size()) fed = 0;
      if (test::pushFrame(*queue, f, input.data() + fed, frameBytes, static_cast<int64_t>(fed / 4) * 90000 / 48000)) {
        fed += static_cast<size_t>(frameBytes);
        wake->Post();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  std::thread manager([&] {
    while (!done.load()) {
      (void)render.getLatency();
      (void)render.isFlushing();
      (void)render.isFinished();
      (void)sync->GetLastAudioPts();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int round = 0;
  while (std::chrono::steady_clock::now() < until) {
    render.renderStep();
    if (++round % 7 == 0) render.setSpeed(round % 3 == 0 ? 1.0f : (round % 3 == 1 ? 1.5f : 1.2f));
    if (round == 400) render.flush();
    if (render.canSleep()) wake->WaitFor(std::min<int64_t>(render.nextWait(), 5), [] { return true; });
  }
  // The stop is a queued command like the speed changes before it, and a
  // step takes one command and none while a flush is with the fill thread;
  // the render thread keeps stepping until it is through.
  render.setRenderMode(4);
  EXPECT_TRUE(zeltest::waitFor([&] {
    render.renderStep();
    return render.isFinished();
  }));
  done.store(true);
  decoder.join();
  manager.join();
  pf::setRenderSinkFactory({});
  EXPECT_EQ(finished.load(), 1);
  EXPECT_GT(frames.load(), 20);
  EXPECT_TRUE(render.isFinished());
}

}  // namespace
}  // namespace vmedia::render
