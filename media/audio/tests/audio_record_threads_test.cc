// The recorders over the capture stand-ins, with a manual clock: the
// microphone fed from a WAV file and, in real mode, from ALSA (a file PCM of
// a test-owned configuration, and the null device), its time-out on a
// stalled device, the start/stop rules, and the loopback recorder over the
// render mix (format refusal, packet splitting, silence, byte-exact capture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "foundation/clock.h"
#include "media/audio/audio_record_loopback.h"
#include "media/audio/audio_record_windows.h"
#include "media/audio/tests/processor_test_util.h"
#include "standins/dsound/dsound_capture.h"
#include "standins/event/event.h"
#include "standins/wasapi/wasapi_loopback.h"
#include "standins/wave/wav_file.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

namespace pf = vutil::platform;

class Collector : public AudioRecord::Callback {
 public:
  void OnData(const void* pcm, int32_t length, int64_t pts, int32_t timebase) override {
    std::lock_guard hold(mutex_);
    const auto* p = static_cast<const uint8_t*>(pcm);
    bytes_.insert(bytes_.end(), p, p + length);
    pieces_.push_back(length);
    if (pts != -1 || timebase != -1) stamped_ = true;
  }
  void OnError(int32_t code) override {
    std::lock_guard hold(mutex_);
    errors_.push_back(code);
  }
  size_t Bytes() {
    std::lock_guard hold(mutex_);
    return bytes_.size();
  }
  std::vector<uint8_t> Data() {
    std::lock_guard hold(mutex_);
    return bytes_;
  }
  std::vector<int32_t> Pieces() {
    std::lock_guard hold(mutex_);
    return pieces_;
  }
  std::vector<int32_t> Errors() {
    std::lock_guard hold(mutex_);
    return errors_;
  }
  bool Stamped() {
    std::lock_guard hold(mutex_);
    return stamped_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  std::vector<int32_t> pieces_;
  std::vector<int32_t> errors_;
  bool stamped_ = false;
};

// Moves the clock stepMs at a time, up to steps times. Before each move it
// waits until `armed` threads sit in timed waits again and settled(now)
// holds, so every move meets the recorder at rest.
bool drive(vutil::ManualClock& clock, int armed, int stepMs, int steps, const std::function<bool(int64_t)>& settled) {
  for (int i = 0; i < steps; ++i) {
    if (!zeltest::waitFor([&] { return pf::armedTimedWaits() == armed && settled(clock.SteadyMs()); })) {
      return false;
    }
    clock.AdvanceMs(stepMs);
  }
  return zeltest::waitFor([&] { return pf::armedTimedWaits() == armed && settled(clock.SteadyMs()); });
}

struct SourceOverride {
  explicit SourceOverride(pf::CaptureSourceFactory f) { pf::setCaptureSourceFactory(std::move(f)); }
  ~SourceOverride() { pf::setCaptureSourceFactory(nullptr); }
};

// Captures with the default parameters until the fixture's whole blocks
// have arrived; the feeder and the capture thread are the two timed waiters.
void captureFixture(vutil::ManualClock& clock, Collector& sink, size_t fixtureBytes) {
  AudioRecordWindows rec(&sink);
  ASSERT_EQ(rec.Open(0, 0, 0), 0);
  EXPECT_EQ(rec.Format().nSamplesPerSec, 16000u);
  EXPECT_EQ(rec.Format().nChannels, 1);
  EXPECT_EQ(rec.Format().wBitsPerSample, 16);
  const int64_t t0 = clock.SteadyMs();
  ASSERT_EQ(rec.Start(), 0);
  EXPECT_EQ(rec.NotifyBytes(), 2048u);
  EXPECT_EQ(rec.BufferBytes(), 16384u);
  const int steps = static_cast<int>(fixtureBytes / 32 / 32) + 1;  // 32 bytes a ms, 32 ms a step
  ASSERT_TRUE(drive(clock, 2, 32, steps,
                    [&](int64_t now) { return sink.Bytes() == static_cast<size_t>((now - t0) * 32 / 2048 * 2048); }))
      << "got " << sink.Bytes();
  EXPECT_EQ(rec.Stop(), 0);
}

// The fixture's bytes first (silence may follow), in whole blocks.
void expectFixture(Collector& sink, const std::vector<uint8_t>& fixture) {
  const auto got = sink.Data();
  ASSERT_GE(got.size(), fixture.size());
  EXPECT_TRUE(std::equal(fixture.begin(), fixture.end(), got.begin()));
  for (int32_t piece : sink.Pieces()) EXPECT_EQ(piece, 2048);
}

class MicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vmedia::avprocess::test::makeSpeech(dir.path(), "mic", "one two three, testing the microphone", 16000));
    pf::WavInfo info;
    ASSERT_TRUE(pf::readWavFile((dir.path() / "mic.wav").string(), &info, &fixture));
    ASSERT_GT(fixture.size(), 20000u);
  }
  zeltest::ScopedTempDir dir;
  std::vector<uint8_t> fixture;
  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock{clock};
};

TEST_F(MicrophoneTest, WavFedMicrophoneDeliversTheFixtureIn2048BytePieces) {
  const std::string wav = (dir.path() / "mic.wav").string();
  SourceOverride source([wav] { return pf::makeWavCaptureSource(wav); });
  Collector sink;
  captureFixture(clock, sink, fixture.size());
  expectFixture(sink, fixture);
  EXPECT_FALSE(sink.Stamped());
  EXPECT_TRUE(sink.Errors().empty());
}

// Real mode: ALSA reads a file PCM whose infile is the fixture (arecord
// through the same configuration gives the same bytes), and opens the null
// device, all without a sound card.
TEST_F(MicrophoneTest, AlsaFilePcmAndNullDevice) {
  const auto raw = dir.path() / "mic.raw";
  const auto conf = dir.path() / "asound.conf";
  {
    std::ofstream out(conf);
    out << "pcm.null { type null }\n"
        << "pcm.fixture { type file slave.pcm { type null } file \"/dev/null\" infile \"" << raw.string()
        << "\" format \"raw\" }\n";
  }
  ASSERT_EQ(setenv("ALSA_CONFIG_PATH", conf.c_str(), 1), 0);
  const auto viaArecord = dir.path() / "arecord.raw";
  ASSERT_TRUE(vmedia::avprocess::test::run("arecord -q -D fixture -f S16_LE -r 16000 -c 1 -t raw -s " +
                                           std::to_string(fixture.size() / 2) + " '" + viaArecord.string() + "'"));
  std::ifstream in(viaArecord, std::ios::binary);
  const std::vector<uint8_t> arecorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(arecorded, fixture);
  {
    SourceOverride source([] { return pf::makeAlsaCaptureSource("fixture"); });
    Collector sink;
    captureFixture(clock, sink, fixture.size());
    expectFixture(sink, fixture);
  }
  {
    SourceOverride source([] { return pf::makeAlsaCaptureSource("null"); });
    Collector sink;
    captureFixture(clock, sink, 8192);
    EXPECT_GE(sink.Pieces().size(), 4u);
    EXPECT_TRUE(sink.Errors().empty());
  }
  {
    // A device that cannot be opened: the buffer is not made.
    SourceOverride source([] { return pf::makeAlsaCaptureSource("no_such_device"); });
    Collector sink;
    AudioRecordWindows rec(&sink);
    ASSERT_EQ(rec.Open(0, 0, 0), 0);
    EXPECT_EQ(rec.Start(), -1);
    EXPECT_EQ(sink.Errors(), std::vector<int32_t>{AudioRecord::kErrorCapture});
  }
  unsetenv("ALSA_CONFIG_PATH");
}

TEST_F(MicrophoneTest, StalledDeviceEndsCaptureAfter31Waits) {
  SourceOverride source([] { return pf::makeStalledCaptureSource(); });
  Collector sink;
  AudioRecordWindows rec(&sink);
  ASSERT_EQ(rec.Open(16000, 1, 16), 0);
  ASSERT_EQ(rec.Start(), 0);
  // 30 waits of 100 ms pass quietly...
  ASSERT_TRUE(drive(clock, 2, 100, 30, [](int64_t) { return true; }));
  EXPECT_TRUE(sink.Errors().empty());
  // ...the 31st ends the capture.
  clock.AdvanceMs(100);
  ASSERT_TRUE(zeltest::waitFor([&] { return !sink.Errors().empty(); }));
  EXPECT_EQ(sink.Errors(), std::vector<int32_t>{AudioRecord::kErrorNoData});
  EXPECT_EQ(sink.Bytes(), 0u);
  EXPECT_EQ(rec.Stop(), 0);
}

TEST_F(MicrophoneTest, FailedCapabilityQueryEndsTheCapture) {
  SourceOverride source([] { return pf::makeToneCaptureSource(440, 0.5); });
  Collector sink;
  AudioRecordWindows rec(&sink);
  ASSERT_EQ(rec.Open(0, 0, 0), 0);
  pf::setCaptureCapsResult(pf::DSERR_NODRIVER);
  ASSERT_EQ(rec.Start(), 0);
  ASSERT_TRUE(zeltest::waitFor([&] { return !sink.Errors().empty(); }));
  pf::setCaptureCapsResult(pf::S_OK);
  EXPECT_EQ(sink.Errors(), std::vector<int32_t>{AudioRecord::kErrorCapture});
  EXPECT_EQ(rec.Stop(), 0);
}

TEST_F(MicrophoneTest, StartAndStopRules) {
  SourceOverride source([] { return pf::makeToneCaptureSource(440, 0.5); });
  Collector sink;
  AudioRecordWindows rec(&sink);
  EXPECT_EQ(rec.Stop(), -1);
  ASSERT_EQ(rec.Open(8000, 2, 16), 0);
  ASSERT_EQ(rec.Start(), 0);
  EXPECT_EQ(rec.NotifyBytes(), 4096u);
  EXPECT_EQ(rec.Start(), -1);
  EXPECT_EQ(rec.Stop(), 0);
  EXPECT_EQ(rec.Stop(), -1);
  // A missing device: Open fails and says so.
  pf::setCaptureCreateResult(pf::DSERR_NODRIVER);
  zeltest::LogCapture log;
  EXPECT_EQ(rec.Open(0, 0, 0), -1);
  pf::setCaptureCreateResult(pf::S_OK);
  EXPECT_EQ(log.Count("open device error, [0]"), 1);
}

// ---- loopback ----

class LoopbackTest : public ::testing::Test {
 protected:
  void TearDown() override { pf::RenderMix::Instance().Configure(48000, 2); }
  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock{clock};
};

TEST_F(LoopbackTest, RefusesAnyFormatButTheMix) {
  pf::RenderMix::Instance().Configure(48000, 2);
  Collector sink;
  AudioRecordLoopback rec(&sink);
  EXPECT_EQ(rec.GetSampleFormat(), 22);
  EXPECT_EQ(rec.Start(), -1);  // not opened
  zeltest::LogCapture log;
  EXPECT_EQ(rec.Open(48000, 2, 16), -1);
  EXPECT_EQ(rec.Open(44100, 2, 32), -1);
  EXPECT_EQ(rec.Open(48000, 1, 32), -1);
  EXPECT_EQ(log.Count("not support format"), 3);
  EXPECT_EQ(rec.Open(48000, 2, 32), 0);
  EXPECT_EQ(rec.Stop(), -1);
}

// Captures for ms of the clock, in 5 ms moves, with every due packet read.
void captureFor(vutil::ManualClock& clock, AudioRecordLoopback& rec, Collector& sink, int ms, size_t packetBytes,
                uint32_t packetFrames) {
  ASSERT_EQ(rec.Open(48000, 2, 32), 0);
  const int64_t t0 = clock.SteadyMs();
  ASSERT_EQ(rec.Start(), 0);
  ASSERT_TRUE(drive(
      clock, 1, 5, ms / 5,
      [&](int64_t now) { return sink.Bytes() == static_cast<size_t>((now - t0) * 48 / packetFrames) * packetBytes; }))
      << "got " << sink.Bytes();
  EXPECT_EQ(rec.Stop(), 0);
}

TEST_F(LoopbackTest, PacketsSplitInto2048BytePieces) {
  struct Case {
    uint32_t frames;
    std::vector<int32_t> pieces;
  };
  for (const Case& c : {Case{480, {2048, 1792}}, Case{512, {2048, 2048}}}) {
    SCOPED_TRACE(c.frames);
    pf::RenderMix::Instance().Configure(48000, 2, c.frames);
    Collector sink;
    AudioRecordLoopback rec(&sink);
    captureFor(clock, rec, sink, 60, c.frames * 8, c.frames);
    const auto pieces = sink.Pieces();
    ASSERT_GE(pieces.size(), 4u);
    for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i], c.pieces[i % 2]) << i;
  }
}

TEST_F(LoopbackTest, SilentPacketsArriveAsZeros) {
  pf::RenderMix::Instance().Configure(48000, 2);
  Collector sink;
  AudioRecordLoopback rec(&sink);
  zeltest::LogCapture log;
  captureFor(clock, rec, sink, 50, 3840, 480);
  const auto got = sink.Data();
  ASSERT_EQ(got.size(), 5u * 3840);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0; }));
  // One line for the silent run, not one per packet.
  EXPECT_EQ(log.Count("AUDCLNT_BUFFERFLAGS_SILENT"), 1);
}

TEST_F(LoopbackTest, CapturesAWavFedIntoTheMixByteForByte) {
  zeltest::ScopedTempDir dir;
  const auto wav = dir.path() / "mix.wav";
  ASSERT_TRUE(vmedia::avprocess::test::run("sox -n -r 48000 -c 2 -b 32 -e floating-point '" + wav.string() +
                                           "' synth 0.25 sine 300 sine 500 vol 0.5"));
  pf::WavInfo info;
  std::vector<uint8_t> data;
  ASSERT_TRUE(pf::readWavFile(wav.string(), &info, &data));
  ASSERT_EQ(info.formatTag, pf::WAVE_FORMAT_IEEE_FLOAT);
  ASSERT_EQ(data.size(), 12000u * 8);
  pf::RenderMix::Instance().Configure(48000, 2);
  pf::RenderMix::Instance().Feed(data.data(), data.size());
  pf::RenderMix::Instance().InjectDiscontinuity();
  Collector sink;
  AudioRecordLoopback rec(&sink);
  zeltest::LogCapture log;
  captureFor(clock, rec, sink, 300, 3840, 480);
  const auto got = sink.Data();
  ASSERT_GE(got.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(data.size()), got.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(log.Count("AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY"), 1);
}

}  // namespace
}  // namespace vmedia::player
