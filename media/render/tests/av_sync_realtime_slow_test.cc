// End to end: a transport stream with a white flash and a 1 kHz burst at
// every whole second goes through our demultiplexer and decoders and the
// render manager, into a pixel display and the audio output's sink. Each
// flash must be shown within 40 ms of its burst's onset in the sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/formats/decoder_ffmpeg.h"
#include "media/formats/tests/demux_support.h"
#include "media/formats/ts_stream_demux.h"
#include "media/render/display_factory.h"
#include "media/render/render_manager_windows.h"
#include "media/render/tests/fake_render.h"
#include "media/render/tests/pixel_display.h"
#include "standins/dsound/dsound_output.h"
#include "standins/window/native_window.h"

namespace vmedia::render {
namespace {

using vutil::container::ESBufferFrame;
using vutil::container::ESBufferQueue;

constexpr int kSeconds = 20;

struct Packet {
  int64_t pts;
  std::vector<uint8_t> bytes;
};

struct Streams {
  MediaInfo info;
  std::vector<Packet> video;
  std::vector<Packet> audio;
};

// ffmpeg makes the fixture in the working directory (the build tree). The
// burst is gated sample by sample in the source expression: a filter's
// timeline switches only once per source frame (1024 samples, 128 ms at
// 8 kHz), which started bursts up to a frame after their second and left
// some seconds without one.
std::string makeFixture(int rate, int channels) {
  // Each test of this file runs as its own process beside the others, so
  // each writes its own copy: a shared name let one read a file another
  // was rewriting.
  const std::string path =
      "av_sync_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" + std::to_string(::getpid()) + ".ts";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i \"testsrc2=size=160x120:rate=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
      "enable='lt(mod(t,1),0.04)'\" -f lavfi -i \"aevalsrc=exprs='0.125*sin(2*PI*1000*t)*lt(mod(t,1),0.1)':"
      "sample_rate=" +
      std::to_string(rate) + "\" -t " + std::to_string(kSeconds) +
      " -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p -c:a aac -ar " + std::to_string(rate) + " -ac " +
      std::to_string(channels) + " -f mpegts " + path;
  return std::system(cmd.c_str()) == 0 ? path : "";
}

Streams demuxFile(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  struct Listener : demux::test::RecordingListener {
    void OnStreamInfo(int channel, int change, const MediaInfo* info) override {
      RecordingListener::OnStreamInfo(channel, change, info);
      if (change == demux::Demux::kAdded && demux != nullptr) demux->SetOutputQueues(channel, video.get(), audio.get());
    }
    demux::Demux* demux = nullptr;
    std::unique_ptr<ESBufferQueue> video = demux::test::makeQueue(100000, 1 << 24);
    std::unique_ptr<ESBufferQueue> audio = demux::test::makeQueue(100000, 1 << 24);
  } listener;
  demux::TSStreamDemux ts(&listener);
  listener.demux = &ts;
  auto ring = demux::test::makeRing(1 << 20);
  ts.SetInputBuffer(ring);
  Streams out;
  // Parameter sets come as frames of their own; the decoder takes them in
  // band, ahead of the next picture.
  std::vector<uint8_t> parameterSets;
  auto take = [&parameterSets](ESBufferQueue& q, std::vector<Packet>* to) {
    for (auto& f : demux::test::drain(q)) {
      if (f.kind == ESBufferFrame::kKindParameterSet) {
        parameterSets.insert(parameterSets.end(), f.bytes.begin(), f.bytes.end());
      } else if (f.kind == ESBufferFrame::kKindMedia) {
        f.bytes.insert(f.bytes.begin(), parameterSets.begin(), parameterSets.end());
        parameterSets.clear();
        to->push_back({f.pts, std::move(f.bytes)});
      }
    }
  };
  size_t offset = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    demux::test::feed(*ring, data, &offset, 50000);
    if (offset == data.size()) ts.SetInputEnd();
    const int result = ts.Process();
    take(*listener.video, &out.video);
    take(*listener.audio, &out.audio);
    if (result == demux::Demux::kEndOfStream) break;
  }
  if (!listener.streams.empty()) out.info = listener.streams.back().info;
  return out;
}

// Decodes packets into the queue, waiting for room as a decode stage would.
void decodeInto(codec::DecoderFFMpeg& decoder, const std::vector<Packet>& packets, FrameQueue& queue,
                const std::atomic<bool>& stop) {
  auto takeFrames = [&] {
    for (;;) {
      Frame* slot = nullptr;
      while (!stop.load() && (slot = queue.PeekWritable()) == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (slot == nullptr) return;
      slot->Unref(true);
      if (decoder.ReceiveFrame(slot) != codec::kDecodeOk) return;
      slot->clockRate = 90000;
      slot->ready = false;
      queue.Push();
      queue.Signal();
    }
  };
  for (const Packet& p : packets) {
    if (stop.load()) return;
    codec::PacketDesc desc{p.bytes.data(), static_cast<int32_t>(p.bytes.size()), p.pts};
    while (decoder.SendPacket(&desc) == codec::kDecodeAgain) takeFrames();
    takeFrames();
  }
}

// Keeps each write's bytes with the moment the cursor passed them.
class TimedSink : public vutil::platform::RenderSink {
 public:
  struct Shared {
    std::mutex mutex;
    vutil::platform::WAVEFORMATEX format{};
    std::vector<int16_t> samples;                   // interleaved
    std::vector<std::pair<size_t, int64_t>> marks;  // (samples so far, steady ms)
  };
  explicit TimedSink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool Open(const vutil::platform::WAVEFORMATEX& format) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->format = format;
    return format.wBitsPerSample == 16;
  }
  void Write(const uint8_t* bytes, size_t size) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    const auto* s = reinterpret_cast<const int16_t*>(bytes);
    shared_->samples.insert(shared_->samples.end(), s, s + size / 2);
    shared_->marks.emplace_back(shared_->samples.size(), vutil::steadyClockMs());
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// A pixel display that notes when a white frame first reaches the window.
// White means white across the picture: the test pattern itself is bright at
// single points now and then (its centre at 8.28 s and 8.40 s).
class FlashDisplay : public testing::PixelDisplay {
 public:
  int upload(Frame* frame) override {
    bool white = true;
    for (int y = 1; y <= 3 && white; ++y) {
      for (int x = 1; x <= 3 && white; ++x) {
        white = frame->Data(0)[(frame->Height() * y / 4) * frame->LineSize(0) + frame->Width() * x / 4] > 200;
      }
    }
    if (white && !lastWhite_) {
      std::lock_guard<std::mutex> lock(mutex_);
      flashes_.push_back(vutil::steadyClockMs());
    }
    lastWhite_ = white;
    return PixelDisplay::upload(frame);
  }
  std::vector<int64_t> flashes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flashes_;
  }

 private:
  bool lastWhite_ = false;
  std::mutex mutex_;
  std::vector<int64_t> flashes_;
};

// Times at which the sink's bursts began: a loud sample after half a second
// of quiet, placed on the clock by the write that carried it.
std::vector<int64_t> burstOnsets(TimedSink::Shared& sink) {
  std::lock_guard<std::mutex> lock(sink.mutex);
  const int channels = std::max<int>(sink.format.nChannels, 1);
  const int rate = static_cast<int>(sink.format.nSamplesPerSec);
  std::vector<int64_t> onsets;
  size_t quiet = 0;
  size_t mark = 0;
  for (size_t i = 0; i + channels <= sink.samples.size(); i += channels) {
    if (std::abs(sink.samples[i]) > 1500) {
      if (quiet > static_cast<size_t>(rate / 2)) {
        while (mark < sink.marks.size() && sink.marks[mark].first <= i) ++mark;
        if (mark == sink.marks.size()) break;
        const auto& [end, ms] = sink.marks[mark];
        onsets.push_back(ms - static_cast<int64_t>((end - i) / channels) * 1000 / rate);
      }
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

// Plays both fixtures through; with checkSync every flash after the first
// must meet its burst within 40 ms.
void playThrough(bool checkSync) {
  struct Case {
    int rate;
    int channels;
  };
  for (Case c : {Case{8000, 1}, Case{48000, 2}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const std::string path = makeFixture(c.rate, c.channels);
    ASSERT_FALSE(path.empty());
    Streams streams = demuxFile(path);
    std::remove(path.c_str());
    ASSERT_GT(streams.video.size(), 400u);
    ASSERT_GT(streams.audio.size(), 10u);

    codec::DecoderFFMpeg video;
    ASSERT_EQ(video.OpenVideo(codec::VideoInfo{streams.info.videoCodec, 0, 0, 25}, nullptr, 1), 0);
    codec::DecoderFFMpeg audio;
    ASSERT_EQ(audio.OpenAudio(streams.info.audio), 0);

    auto sink = std::make_shared<TimedSink::Shared>();
    vutil::platform::setRenderSinkFactory([sink] { return std::make_unique<TimedSink>(sink); });
    std::shared_ptr<FlashDisplay> display;
    std::mutex displayMutex;
    ScopedDisplayConstructor gl(kDisplayEgl, [&] {
      auto d = std::make_shared<FlashDisplay>();
      std::lock_guard<std::mutex> lock(displayMutex);
      display = d;
      return d;
    });
    auto window = vutil::platform::createVirtualWindow(160, 120);

    RenderManagerWindows manager;
    std::atomic<int> flushed{0};
    std::atomic<int> finished{0};
    StatusCallbacks status;
    status.flushed = [&](int64_t) { flushed.fetch_add(1); };
    status.finished = [&](int64_t) { finished.fetch_add(1); };
    manager.registerStatusCallback(9, status);
    RenderProgram program;
    program.window = window;
    program.handle = 9;
    program.videoQueue = std::make_shared<FrameQueue>(8);
    program.videoQueue->keepLast = true;
    program.audioQueue = std::make_shared<FrameQueue>(16);
    manager.addProgram(program);
    manager.setRenderMode(9, 1);

    std::atomic<bool> stop{false};
    std::thread videoFeed([&] { decodeInto(video, streams.video, *program.videoQueue, stop); });
    std::thread audioFeed([&] { decodeInto(audio, streams.audio, *program.audioQueue, stop); });
    videoFeed.join();
    audioFeed.join();
    // Let the last second play out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    std::vector<int64_t> flashes;
    {
      std::lock_guard<std::mutex> lock(displayMutex);
      ASSERT_TRUE(display);
      flashes = display->flashes();
    }
    std::vector<int64_t> onsets = burstOnsets(*sink);
    // A flash every second, and a burst for every second after the first:
    // the first burst has no half second of quiet before it to be told by.
    EXPECT_EQ(flashes.size(), static_cast<size_t>(kSeconds));
    EXPECT_EQ(onsets.size(), static_cast<size_t>(kSeconds - 1));
    // The first picture is shown by free run before any audio has played;
    // from the second flash on the audio clock paces the video.
    int paired = 0;
    int64_t earliest = 0;
    int64_t latest = 0;
    for (size_t i = 1; i < flashes.size(); ++i) {
      const int64_t flash = flashes[i];
      auto nearest = std::min_element(onsets.begin(), onsets.end(), [flash](int64_t a, int64_t b) {
        return std::llabs(a - flash) < std::llabs(b - flash);
      });
      if (nearest == onsets.end() || std::llabs(*nearest - flash) > 500) continue;
      const int64_t offset = *nearest - flash;
      earliest = paired == 0 ? offset : std::min(earliest, offset);
      latest = paired == 0 ? offset : std::max(latest, offset);
      ++paired;
      if (checkSync) {
        EXPECT_LE(std::llabs(offset), 40) << "flash at " << flash << " burst at " << *nearest;
      }
    }
    EXPECT_EQ(paired, kSeconds - 1);
    std::printf("%d Hz x%d: %zu flashes, %zu bursts, %d paired, burst minus flash %lld to %lld ms\n", c.rate,
                c.channels, flashes.size(), onsets.size(), paired, static_cast<long long>(earliest),
                static_cast<long long>(latest));

    // A flush reports once both renders flushed; a stop once both finished.
    EXPECT_EQ(manager.flush(9), -2);
    EXPECT_TRUE(testing::eventually([&] { return flushed.load() == 1; }));
    EXPECT_EQ(manager.setRenderMode(9, 4), -2);
    EXPECT_TRUE(testing::eventually([&] { return finished.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(flushed.load(), 1);
    EXPECT_EQ(finished.load(), 1);
    stop.store(true);
    manager.stopRenderThreads();
    vutil::platform::setRenderSinkFactory({});
    vutil::platform::destroyVirtualWindow(window);
  }
}

// The whole road works: every flash is shown, every burst is played, and a
// flush and a stop are each reported once.
TEST(AvSyncEndToEnd, PlaysThroughAndReportsFlushAndStopOnce) { playThrough(false); }

// Lip sync as a viewer sees it: each flash is on the screen within 40 ms of
// its burst reaching the sink.
TEST(AvSyncEndToEnd, FlashesMeetTheirBurstsWithin40ms) { playThrough(true); }

}  // namespace
}  // namespace vmedia::render
