// Live view from the simulated device (tests/sim/device_session.py) through
// the real road: the device client, its service stepped by the master
// thread and the stream business, into the network-device source, the
// decode stage and the real render manager. The device sends as fast as the
// socket takes it, so a recording with 8 kHz audio arrives as a burst. Noise
// suppression switched on and off while the program plays goes through the
// engine's processing context into the audio-output stand-in's WAV sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/player/tests/device_session_link.h"
#include "media/player/tests/live_render_run.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

namespace tr = vmedia::transport;

// The device's end of the pipe, on a thread of its own: connects once the
// business asked for a pipe, then hands what the business writes to the
// device until it goes.
class DeviceEnd {
 public:
  DeviceEnd(zeltest::FakePipeManager& pipes, int port, std::string scenario)
      : pipes_(pipes), port_(port), scenario_(std::move(scenario)), worker_([this] { Run(); }) {}
  ~DeviceEnd() {
    stop_ = true;
    worker_.join();
  }
  bool connected() const { return connected_; }

 private:
  void Run() {
    while (!stop_) {
      if (!link_) {
        link_ = test::connectRequestedPipe(pipes_, port_, scenario_);
        connected_ = link_ && link_->connected();
      }
      if (link_) link_->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  zeltest::FakePipeManager& pipes_;
  const int port_;
  const std::string scenario_;
  std::unique_ptr<tr::test::StreamDeviceLink> link_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread worker_;  // last: starts once the rest is built
};

// The stream business and its session parameters as the simulated device
// expects them, with the master thread stepping the service.
struct DeviceSession {
  DeviceSession() : service(&pipes, tr::makeStreamDataHandler) {
    service.SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");
    MasterThread::SetServiceForTesting(&service);
    tr::fields::clientId(*param.args) = "8";
    tr::fields::userName(*param.devParam) = "admin";
    tr::fields::password(*param.devParam) = "pw";
  }
  ~DeviceSession() { MasterThread::SetServiceForTesting(nullptr); }

  zeltest::FakePipeManager pipes;
  tr::NetDeviceService service;
  tr::SessionParam param = tr::test::makeParam("devS", tr::kSessionPlayback, "1.5", 2, {1});
};

// Pads media for the device's finish, writes it back and gives the scenario
// and its media part count.
std::pair<std::string, size_t> deviceScenario(const std::filesystem::path& media, std::vector<uint8_t> bytes) {
  const size_t mediaBytes = bytes.size();
  test::padWithNullPackets(bytes);
  zelmedia::writeBytes(media, bytes);
  const size_t parts = (mediaBytes + test::kSessionPart - 1) / test::kSessionPart;
  return {test::finishingScenario(media, parts), parts};
}

// How many times the device reported streaming every media part, then its finish.
int finishedAfter(zeltest::SimProcess& sim, size_t parts) {
  int finished = 0;
  for (const std::string& line : sim.OutputLines()) {
    finished += line.find("device-session finish finish session 17 after " + std::to_string(parts)) != std::string::npos;
  }
  return finished;
}

// Streams media from the simulated device to a live player until the
// device finishes; whilePlaying runs once the stream plays. Returns the log
// lines and the render manager's calls.
void runLive(const std::filesystem::path& media, const std::function<void(Player&)>& whilePlaying,
             std::vector<std::string>* lines, std::vector<std::string>* calls, bool cache = false) {
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  std::vector<uint8_t> bytes = test::makeBurstStream(media);
  ASSERT_FALSE(bytes.empty());
  const auto [scenario, parts] = deviceScenario(media, std::move(bytes));
  DeviceSession session;
  {
    DeviceEnd device(session.pipes, sim.Port("stream-device"), scenario);
    zeltest::LogCapture log;
    test::NotingRenderManager manager;
    StartParams start;
    start.first = cache ? 1 : 0;
    test::playLive(manager, netDeviceClientFactory(&session.service), session.param, 1, whilePlaying, start);
    EXPECT_TRUE(device.connected());
    *lines = log.Lines();
    *calls = manager.Calls();
  }
  EXPECT_EQ(finishedAfter(sim, parts), 1);
}

// The render manager noting which audio queue each program update gives
// the render, so a test sees the audio routed through the context and back.
class RoutingRenderManager : public test::NotingRenderManager {
 public:
  void updateProgram(const render::RenderProgram& program) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      audioQueues_.push_back(program.audioQueue.get());
    }
    NotingRenderManager::updateProgram(program);
  }
  std::vector<const void*> AudioQueues() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioQueues_;
  }

 private:
  std::mutex mutex_;
  std::vector<const void*> audioQueues_;
};

// Mono S16 samples of a WAV file the audio sink wrote; rate and channels
// from its header.
struct SinkWav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;
};
SinkWav readSinkWav(const std::filesystem::path& path) {
  SinkWav wav;
  const std::vector<uint8_t> bytes = zelmedia::readBytes(path);
  if (bytes.size() < 44) return wav;
  const auto u16 = [&](size_t at) { return static_cast<int>(bytes[at] | (bytes[at + 1] << 8)); };
  const auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16); };
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id(reinterpret_cast<const char*>(&bytes[at]), 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      wav.channels = u16(at + 10);
      wav.rate = static_cast<int>(u32(at + 12));
    } else if (id == "data") {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      wav.samples.resize(n);
      std::memcpy(wav.samples.data(), &bytes[at + 8], n * 2);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

// Energy between lowHz and highHz of one window of samples, in dB, by a
// Hann-windowed radix-2 FFT (window size a power of two).
double bandLevelDb(const int16_t* samples, size_t n, int rate, double lowHz, double highHz) {
  std::vector<std::complex<double>> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    x[i] = samples[i] * hann;
  }
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1;
      for (size_t k = 0; k < len / 2; ++k, t *= w) {
        const std::complex<double> a = x[i + k];
        const std::complex<double> b = x[i + k + len / 2] * t;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
  double energy = 1e-9;
  for (size_t k = 0; k < n / 2; ++k) {
    const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
    if (hz >= lowHz && hz < highHz) energy += std::norm(x[k]);
  }
  return 10 * std::log10(energy / static_cast<double>(n));
}

// Speech at 16 kHz with white noise mixed in under an H.264 picture, as
// the device sends a camera's talk-back; empty when a tool failed.
std::vector<uint8_t> makeNoisySpeechStream(const std::filesystem::path& media) {
  const std::filesystem::path voice = media.parent_path() / "live-ns-voice.wav";
  return test::makeStream(
      media, "espeak-ng -w " + zelmedia::quote(voice) +
                 " 'the camera at the gate hears the wind and the traffic on the road' 2>&1 && "
                 "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -stream_loop -1 -i " +
                 zelmedia::quote(voice) +
                 " -f lavfi -i anoisesrc=color=white:amplitude=0.05:sample_rate=16000"
                 " -filter_complex '[1:a]aresample=16000[s];[s][2:a]amix=inputs=2:normalize=0[a]' -map 0:v"
                 " -map '[a]' -t 14 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0"
                 " -x264-params log-level=none -c:a aac -ar 16000 -ac 1 -f mpegts " + zelmedia::quote(media));
}

// The samples libavcodec decodes from the stream's audio.
int64_t decodedSamples(const std::filesystem::path& media) {
  const std::string out = zelmedia::runCommand("ffprobe -v error -select_streams a -show_entries frame=nb_samples"
                                               " -of csv=p=0 " + zelmedia::quote(media));
  int64_t total = 0;
  for (size_t at = 0; at < out.size();) {
    total += std::atoll(out.c_str() + at);
    const size_t next = out.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return total;
}

TEST(LiveSession, NoiseSuppressionSwitchedThreeTimesOnALiveProgramLowersTheNoiseBand) {
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::filesystem::path media = std::filesystem::absolute("live-session-ns.ts");
  const std::filesystem::path wav = std::filesystem::absolute("live-session-ns-sink.wav");
  std::vector<uint8_t> bytes = makeNoisySpeechStream(media);
  ASSERT_FALSE(bytes.empty());
  const int64_t decoded = decodedSamples(media);
  ASSERT_GT(decoded, 16000 * 10);
  const auto [scenario, parts] = deviceScenario(media, std::move(bytes));
  DeviceSession session;
  constexpr int kSwitches = 6;  // on and off, three times
  RoutingRenderManager manager;
  bool overflowed = false;
  {
    DeviceEnd device(session.pipes, sim.Port("stream-device"), scenario);
    zeltest::LogCapture log;
    const MediaID target{test::kDataId, -1, test::kHandle};
    test::playLive(
        manager, netDeviceClientFactory(&session.service), session.param, 1,
        [&](Player& player) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2000));
          for (int i = 0; i < kSwitches; ++i) {
            EXPECT_TRUE(player.EnableNS(i % 2 == 0, target));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          }
        },
        StartParams{}, [wav] { return vutil::platform::makeWavRenderSink(wav.string()); });
    EXPECT_TRUE(device.connected());
    for (const std::string& line : log.Lines()) {
      overflowed = overflowed || line.find("audio buffer overflow") != std::string::npos;
    }
  }
  EXPECT_EQ(finishedAfter(sim, parts), 1);

  // Each switch updates the render: its audio queue alternates between the
  // context's output and the decoded queue.
  const std::vector<const void*> queues = manager.AudioQueues();
  ASSERT_EQ(queues.size(), static_cast<size_t>(kSwitches));
  const std::vector<const void*>& tail = queues;
  for (size_t i = 0; i < tail.size(); ++i) {
    EXPECT_NE(tail[i], nullptr);
    EXPECT_EQ(tail[i], tail[i % 2]) << "update " << i;
  }
  EXPECT_NE(tail[0], tail[1]);

  // What the sink got beside what was decoded, mute fills (runs of exact
  // zeros; the noisy speech never holds 32 in a row) apart: within one
  // 1024-sample frame per switch. While NS is on the chain's output must
  // never run dry: mute comes at the start, the end and the switches only.
  const SinkWav sink = readSinkWav(wav);
  ASSERT_EQ(sink.rate, 16000);
  ASSERT_EQ(sink.channels, 1);
  int64_t mute = 0;
  int64_t run = 0;
  int muteRuns = 0;
  for (size_t i = 0; i <= sink.samples.size(); ++i) {
    if (i < sink.samples.size() && sink.samples[i] == 0) {
      ++run;
      continue;
    }
    mute += run >= 32 ? run : 0;
    muteRuns += run >= 32 ? 1 : 0;
    run = 0;
  }
  EXPECT_LE(muteRuns, 2 + 2 * kSwitches) << "the render filled mute while the chain played";
  const int64_t played = static_cast<int64_t>(sink.samples.size()) - mute;
  std::printf("decoded %lld samples; the sink got %zu, %lld of them mute fill in %d runs, so %lld played (%lld apart "
              "over %d switches)\n",
              static_cast<long long>(decoded), sink.samples.size(), static_cast<long long>(mute), muteRuns,
              static_cast<long long>(played), static_cast<long long>(played - decoded), kSwitches);

  // This stream starts with most of a second queued; on a loaded machine
  // the lead may pass the second at which the live buffer control drops
  // audio to catch up, which is that rule's doing, not the switches'.
  if (overflowed) {
    std::printf("the live lead passed a second: the played count is not held to the switches\n");
  } else {
    EXPECT_LE(std::llabs(played - decoded), kSwitches * 1024);
  }

  // The noise band (above the voice's strongest harmonics) per 256 ms: NS
  // off at the start, then three stretches at least 10 dB lower.
  constexpr size_t kWindow = 4096;
  std::vector<double> levels;
  for (size_t at = 0; at + kWindow <= sink.samples.size(); at += kWindow) {
    levels.push_back(bandLevelDb(sink.samples.data() + at, kWindow, sink.rate, 4000, 7500));
  }
  ASSERT_GT(levels.size(), 20u);
  std::printf("noise band per 256 ms (dB):");
  for (double l : levels) std::printf(" %.0f", l);
  std::printf("\n");
  std::vector<double> first(levels.begin() + 1, levels.begin() + 4);
  std::sort(first.begin(), first.end());
  const double off = first[1];
  std::vector<double> low;
  int stretches = 0;
  // The first window holds the start-up fade, so stretches count from the second.
  for (size_t i = 1; i < levels.size(); ++i) {
    if (levels[i] >= off - 5) continue;
    low.push_back(levels[i]);
    stretches += levels[i - 1] >= off - 5;
  }
  ASSERT_FALSE(low.empty()) << "the noise band never dropped below " << off - 5 << " dB";
  std::nth_element(low.begin(), low.begin() + low.size() / 2, low.end());
  const double on = low[low.size() / 2];
  std::printf("noise band 4-7.5 kHz: NS off %.1f dB, NS on %.1f dB (%.1f dB less), %d stretches\n", off, on,
              off - on, stretches);
  EXPECT_GE(off - on, 10.0);
  EXPECT_EQ(stretches, kSwitches / 2);
}

TEST(LiveSession, ABurstFromTheDeviceOverflowsTheAudioOnceAndTheDrainEndsThePlayer) {
  std::vector<std::string> lines, calls;
  runLive(std::filesystem::absolute("live-session-8k.ts"), {}, &lines, &calls);
  test::expectAudioOverflowOnce(lines, calls);
}

// A recording started while the live stream plays, ended by the stream's
// end: each file decodes cleanly, and its pictures are a run of the
// source's from a key frame, with the media cache on as well as off.
TEST(LiveSession, ARecordingOfTheLiveStreamIsARunOfTheSource) {
  struct Row {
    const char* extension;
    bool cache;
  };
  for (const Row& row : {Row{".mp4", false}, Row{".ts", false}, Row{".avi", false}, Row{".mp4", true}}) {
    const char* extension = row.extension;
    SCOPED_TRACE(std::string(extension) + (row.cache ? " cached" : ""));
    const std::filesystem::path media = std::filesystem::absolute("live-record-source.ts");
    const std::filesystem::path file = std::filesystem::absolute(std::string("live-record") + extension);
    std::filesystem::remove(file);
    std::vector<std::string> lines, calls;
    runLive(
        media, [&](Player& player) { player.StartRecord("file://" + file.string(), -1, test::kHandle, test::kDataId); },
        &lines, &calls, row.cache);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) + " -f null - 2>&1"), "");
    const auto source = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(media) +
                                             " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6");
    const auto recorded = zelmedia::runCommand("ffmpeg -nostdin -v error -i " + zelmedia::quote(file) +
                                               " -map 0:v -f framemd5 - 2>/dev/null | grep -v '^#' | cut -d, -f6");
    ASSERT_FALSE(recorded.empty());
    EXPECT_NE(source.find(recorded), std::string::npos) << "the recorded pictures are not a run of the source's";
    const std::string firstKey = zelmedia::runCommand(
        "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 -read_intervals %+#1 " +
        zelmedia::quote(file));
    EXPECT_EQ(firstKey.substr(0, 1), "K");
    std::printf("%s%s: %zu of %zu pictures recorded\n", extension, row.cache ? " (cache on)" : "",
                static_cast<size_t>(std::count(recorded.begin(), recorded.end(), '\n')),
                static_cast<size_t>(std::count(source.begin(), source.end(), '\n')));
  }
}

}  // namespace
}  // namespace vmedia::player
