// Five seconds played through ALSA's "null" device in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "media/render/audio_render.h"
#include "media/render/tests/audio_out_test_util.h"

namespace vmedia::render {
namespace {

namespace pf = vutil::platform;
using test::PcmFormat;

// Wall-clock pacing is judged in the uninstrumented build: under
// AddressSanitizer on a loaded machine the fill thread's wake-ups lag by
// more than the 5 % the check allows, which says nothing about the pacing.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TIMING_UNRELIABLE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro and Clang through __has_feature, so both have to
// be asked.
#define ZEL_TIMING_UNRELIABLE 1
#endif
#if defined(ZEL_TIMING_UNRELIABLE)
constexpr bool kJudgesTiming = false;
#else
constexpr bool kJudgesTiming = true;
#endif

TEST(AudioRenderAlsa, FiveSecondsTakeFiveSecondsThroughTheNullDevice) {
  const PcmFormat f{48000, 2, 16};
  const std::vector<uint8_t> input = test::makePcm("alsa_src", f, {"sine=f=440:r=48000:d=5", "sine=f=660:r=48000:d=5"});
  ASSERT_EQ(input.size(), 48000u * 4 * 5);
  // Opens the device once on its own, so that a machine without it stops here with a clear message
  // and not later as a timing failure.
  auto probe = pf::makeAlsaRenderSink("null");
  pf::WAVEFORMATEX format;
  format.wFormatTag = pf::WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 192000;
  ASSERT_TRUE(probe->Open(format)) << "ALSA cannot open its null device";
  probe->Close();
  pf::setRenderSinkFactory([] { return pf::makeAlsaRenderSink("null"); });

  auto sync = std::make_shared<AVSync>(4);
  // 5 s in 20 ms frames are 250 frames, so 300 slots take the whole clip before playback starts
  // and no push meets a full queue.
  auto queue = std::make_shared<FrameQueue>(300);
  auto wake = std::make_shared<vutil::threads::Semaphore>();
  AudioRender render(4, reinterpret_cast<void*>(0x1), sync);
  std::atomic<int> finished{0};
  AudioRenderCB cb;
  cb.finished = [&](int64_t) { finished.fetch_add(1); };
  render.setCallbacks(&cb);
  render.setSignal(wake);
  // 48000 / 50 = 960 samples of 4 bytes, 3840 bytes. The clip's 960000 bytes are exactly 250 such
  // frames, so the last push does not read past the input.
  const int frameBytes = f.rate / 50 * f.align();
  for (size_t at = 0; at < input.size(); at += static_cast<size_t>(frameBytes)) {
    ASSERT_TRUE(
        test::pushFrame(*queue, f, input.data() + at, frameBytes, static_cast<int64_t>(at / 4) * 90000 / 48000));
  }
  render.setInputQueue(queue);
  render.setRenderMode(5);
  const auto start = std::chrono::steady_clock::now();
  // The 10 s limit ends the loop when the render never finishes; the check of the finished count
  // then fails.
  while (!render.isFinished() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    render.renderStep();
    // The cap of 5 keeps the loop coming back to isFinished() even when the render asks for a
    // longer wait.
    if (render.canSleep()) wake->WaitFor(std::min<int64_t>(render.nextWait(), 5), [] { return true; });
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pf::setRenderSinkFactory({});
  std::printf("5 s of 48000 Hz stereo played through ALSA null in %.3f s\n", seconds);
  EXPECT_EQ(finished.load(), 1);
  if (kJudgesTiming) {
    EXPECT_NEAR(seconds, 5.0, 0.25);
  }
}

}  // namespace
}  // namespace vmedia::render
