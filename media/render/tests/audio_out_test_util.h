// Helpers of the audio render and output tests: PCM fixtures made by ffmpeg
// at test time, frames built from them, a sink that records what the play
// cursor passed, and a harness that plays a render on a manual clock in 1 ms
// steps, waiting after each step until the buffer's play thread and the
// output's fill thread have answered it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/frame/frame_queue.h"
#include "media/render/audio_render.h"
#include "standins/dsound/dsound_output.h"
#include "standins/event/event.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::render::test {

namespace pf = vutil::platform;

inline std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(file);
  }
  return data;
}

struct PcmFormat {
  int rate;
  int channels;
  int bits;  // 8 unsigned, 16 signed, 32 signed (how 24-bit sources decode)
  const char* ffmpegFormat() const { return bits == 8 ? "u8" : bits == 16 ? "s16le" : "s32le"; }
  AVSampleFormat sampleFormat() const {
    return bits == 8 ? AV_SAMPLE_FMT_U8 : bits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
  }
  int align() const { return channels * bits / 8; }
  int64_t byteRate() const { return int64_t{rate} * align(); }
};

inline constexpr PcmFormat kMono8k{8000, 1, 16};

// Raw PCM of an ffmpeg lavfi source (one source per channel, merged), made
// in the test's working directory (the build tree).
inline std::vector<uint8_t> makePcm(const std::string& name, const PcmFormat& f,
                                    const std::vector<std::string>& sources, const std::string& codec = "") {
  const std::string path = name + ".raw";
  std::string cmd = "ffmpeg -v error -y";
  for (const auto& s : sources) cmd += " -f lavfi -i '" + s + "'";
  if (sources.size() > 1) cmd += " -filter_complex amerge=inputs=" + std::to_string(sources.size());
  cmd += " -ar " + std::to_string(f.rate) + " -ac " + std::to_string(f.channels) + " -f " +
         (codec.empty() ? f.ffmpegFormat() : codec) + " '" + path + "'";
  EXPECT_TRUE(run(cmd)) << cmd;
  return readFile(path);
}

// Fills the queue's next slot with bytes; false when the queue is full.
inline bool pushFrame(FrameQueue& queue, const PcmFormat& f, const uint8_t* bytes, int size, int64_t pts,
                      int clockRate = 90000) {
  Frame* slot = queue.PeekWritable();
  if (slot == nullptr) return false;
  slot->Unref(true);
  slot->ready = false;
  AVFrame* av = slot->avFrame;
  av->format = f.sampleFormat();
  av->nb_samples = size / f.align();
  av->sample_rate = f.rate;
  slot->SetChannels(f.channels);
  if (av_frame_get_buffer(av, 32) < 0) return false;
  std::memcpy(av->data[0], bytes, static_cast<size_t>(size));
  slot->SetLineSize(0, size);
  slot->SetPts(pts);
  slot->clockRate = clockRate;
  queue.Push();
  return true;
}

// Queues input from *fed on in frames of frameMs (whole samples, pts in
// 90 kHz ticks) while the queue has room.
inline void feedFrames(FrameQueue& queue, const PcmFormat& f, const std::vector<uint8_t>& input, size_t* fed,
                       int frameMs = 20) {
  const int frameBytes = f.rate * frameMs / 1000 * f.align();
  while (*fed < input.size()) {
    const int size = static_cast<int>(std::min<size_t>(static_cast<size_t>(frameBytes), input.size() - *fed));
    const int64_t pts = static_cast<int64_t>(*fed / static_cast<size_t>(f.align())) * 90000 / f.rate;
    if (!pushFrame(queue, f, input.data() + *fed, size, pts)) return;
    *fed += static_cast<size_t>(size);
  }
}

// Keeps what the play cursor passed.
class RecordingSink : public pf::RenderSink {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    pf::WAVEFORMATEX format;
    size_t Size() {
      std::lock_guard hold(mutex);
      return bytes.size();
    }
    std::vector<uint8_t> Copy() {
      std::lock_guard hold(mutex);
      return bytes;
    }
  };
  explicit RecordingSink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Open(const pf::WAVEFORMATEX& format) override {
    std::lock_guard hold(shared_->mutex);
    shared_->format = format;
    shared_->bytes.clear();
    return true;
  }
  void Write(const uint8_t* bytes, size_t size) override {
    std::lock_guard hold(shared_->mutex);
    shared_->bytes.insert(shared_->bytes.end(), bytes, bytes + size);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

inline bool waitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// One audio render with its output on a manual clock, stepped by the test
// thread acting as the render thread.
class Harness {
 public:
  explicit Harness(std::shared_ptr<AVSync> sync = std::make_shared<AVSync>(1), int queueSlots = 64)
      : sync_(std::move(sync)), queue_(std::make_shared<FrameQueue>(queueSlots)) {
    pf::setRenderSinkFactory([shared = recorded_] { return std::make_unique<RecordingSink>(shared); });
    render_ = std::make_unique<AudioRender>(1, reinterpret_cast<void*>(0x1), sync_);
  }
  ~Harness() {
    render_.reset();
    pf::setRenderSinkFactory({});
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Queues the command and runs it in one render step.
  void Start(int mode = 1) {
    render_->setInputQueue(queue_);
    render_->renderStep();
    render_->setRenderMode(mode);
    render_->renderStep();
    Settle();
  }

  // Moves the clock by 1 ms and steps the render once; returns once the
  // buffer's play thread and the output's fill thread are idle again.
  void Step() {
    DirectSoundOut* out = render_->OutputForTesting();
    const uint64_t signalled = pf::renderNotificationsSignalled();
    const bool playing = out && out->isRunning();
    clock_.AdvanceMs(1);
    if (playing) {
      ASSERT_TRUE(waitFor([] { return pf::armedTimedWaits() >= 1; }));
    }
    signals_ += static_cast<int64_t>(pf::renderNotificationsSignalled() - signalled);
    render_->renderStep();
    Settle();
  }

  // Every fill thread runs one pass when it starts and one per signalled
  // notification; waits until all of them ran.
  void Settle() {
    DirectSoundOut* out = render_->OutputForTesting();
    if (out == nullptr) return;
    const int64_t expected = out->FillStarts() + signals_;
    ASSERT_TRUE(waitFor([&] { return out->NotifyRuns() >= expected; })) << out->NotifyRuns() << " of " << expected;
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  std::shared_ptr<RecordingSink::Shared> recorded_ = std::make_shared<RecordingSink::Shared>();
  std::shared_ptr<AVSync> sync_;
  std::shared_ptr<FrameQueue> queue_;
  std::unique_ptr<AudioRender> render_;
  int64_t signals_ = 0;  // notifications signalled while the test stepped
};

// The samples of audio among samples: runs of 16 or more zeros are silence
// the output filled in, shorter ones belong to the audio.
inline size_t audioSampleCount(const std::vector<int16_t>& samples) {
  size_t audio = 0;
  for (size_t i = 0; i < samples.size();) {
    size_t j = i;
    while (j < samples.size() && samples[j] == 0) ++j;
    if (j - i < 16) audio += j - i;
    if (j < samples.size()) ++audio;
    i = j + 1;
  }
  return audio;
}

inline double rms16(const uint8_t* bytes, size_t size) {
  double sum = 0;
  size_t n = size / 2;
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, bytes + 2 * i, 2);
    sum += static_cast<double>(s) * s;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

}  // namespace vmedia::render::test
