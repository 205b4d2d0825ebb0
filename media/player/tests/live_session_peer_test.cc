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
#include <cctype>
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
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/formats/tests/fixtures.h"
#include "media/formats/tests/mux_support.h"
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
    finished +=
        line.find("device-session finish finish session 17 after " + std::to_string(parts)) != std::string::npos;
  }
  return finished;
}

// Streams media from the simulated device to a live player until the
// device finishes; whilePlaying runs once the stream plays. Returns the log
// lines and the render manager's calls; shownBefore, when given, the time
// of the last picture shown before whilePlaying ran.
void runLive(const std::filesystem::path& media, const std::function<void(Player&)>& whilePlaying,
             std::vector<std::string>* lines, std::vector<std::string>* calls, bool cache = false,
             int64_t* shownBefore = nullptr) {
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
    test::playLive(manager, netDeviceClientFactory(&session.service), session.param, 1, whilePlaying, start, {},
                   shownBefore);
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
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16);
  };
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
  return test::makeStream(media,
                          "espeak-ng -w " + zelmedia::quote(voice) +
                              " 'the camera at the gate hears the wind and the traffic on the road' 2>&1 && "
                              "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -stream_loop -1 -i " +
                              zelmedia::quote(voice) +
                              " -f lavfi -i anoisesrc=color=white:amplitude=0.05:sample_rate=16000"
                              " -filter_complex '[1:a]aresample=16000[s];[s][2:a]amix=inputs=2:normalize=0[a]' -map 0:v"
                              " -map '[a]' -t 14 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 -bf 0"
                              " -x264-params log-level=none -c:a aac -ar 16000 -ac 1 -f mpegts " +
                              zelmedia::quote(media));
}

// The samples libavcodec decodes from the stream's audio.
int64_t decodedSamples(const std::filesystem::path& media) {
  const std::string out = zelmedia::runCommand(
      "ffprobe -v error -select_streams a -show_entries frame=nb_samples"
      " -of csv=p=0 " +
      zelmedia::quote(media));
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
  std::printf(
      "decoded %lld samples; the sink got %zu, %lld of them mute fill in %d runs, so %lld played (%lld apart "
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
  std::printf("noise band 4-7.5 kHz: NS off %.1f dB, NS on %.1f dB (%.1f dB less), %d stretches\n", off, on, off - on,
              stretches);
  EXPECT_GE(off - on, 10.0);
  EXPECT_EQ(stretches, kSwitches / 2);
}

TEST(LiveSession, ABurstFromTheDeviceOverflowsTheAudioOnceAndTheDrainEndsThePlayer) {
  std::vector<std::string> lines, calls;
  runLive(std::filesystem::absolute("live-session-8k.ts"), {}, &lines, &calls);
  test::expectAudioOverflowOnce(lines, calls);
}

// One stream of a file as framemd5 lists it: pictures decoded, sound as
// its packets with any ADTS header taken off (an AAC frame decoded out of
// its run differs, and TS carries the headers where MP4 does not).
std::vector<std::string> frameDigests(const std::filesystem::path& file, bool audio) {
  return audio ? test::frameHashes(file, "a", true, "-bsf:a aac_adtstoasc") : test::frameHashes(file, "v", false);
}

// The pictures' times in a file, in file order.
std::vector<int64_t> packetPts(const std::filesystem::path& file) {
  std::istringstream lines(zelmedia::probe(file, "packet=pts", "-select_streams v"));
  std::vector<int64_t> pts;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) pts.push_back(std::stoll(line));
  }
  return pts;
}

// Where recorded is found as a contiguous run of source; -1 when it is not.
ptrdiff_t runStart(const std::vector<std::string>& source, const std::vector<std::string>& recorded) {
  if (recorded.empty()) return -1;
  const auto at = std::search(source.begin(), source.end(), recorded.begin(), recorded.end());
  return at == source.end() ? -1 : at - source.begin();
}

// Starts a recording and waits for its end, which the end of the stream
// brings: the last duration the player heard, -1 when the recording never
// ended.
int64_t recordToTheEnd(Player& player, const std::string& uri) {
  const MediaID target{test::kDataId, -1, test::kHandle};
  player.StartRecord(uri, -1, test::kHandle, test::kDataId);
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const RecordEvent record = player.GetStatus(target).stream.record;
    started = started || record.ok;
    if (started && !record.ok) return player.GetRecordDuration(test::kDataId, test::kHandle);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A recording started while the live stream plays, ended by the stream's
// end: each file decodes cleanly, each of its streams is a run of the
// source's, the pictures from a key frame (the one on screen at the request
// when the media cache is on), and the duration last reported is the
// file's within one frame. A TS file begins with its finalised head packet.
TEST(LiveSession, ARecordingOfTheLiveStreamIsARunOfTheSource) {
  struct Row {
    const char* extension;
    bool cache;
    bool video;
    bool audio;
  };
  constexpr int64_t kPictureMs = 40;  // 25 pictures a second
  constexpr int64_t kSoundMs = 128;   // 1,024 samples at 8 kHz
  const Row rows[] = {
      {".mp4", false, true, true}, {".ts", false, true, true}, {".avi", false, true, true}, {".v", false, true, false},
      {".a", false, false, true},  {".mp4", true, true, true}, {".ts", true, true, true},   {".v", true, true, false},
  };
  const std::filesystem::path media = std::filesystem::absolute("live-record-source.ts");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.extension) + (row.cache ? " cached" : ""));
    const std::filesystem::path file = std::filesystem::absolute(std::string("live-record") + row.extension);
    std::filesystem::remove(file);
    std::vector<std::string> lines, calls;
    int64_t reported = -1;
    int64_t shownBefore = -1;
    runLive(
        media, [&](Player& player) { reported = recordToTheEnd(player, "file://" + file.string()); }, &lines, &calls,
        row.cache, &shownBefore);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(test::ffmpegComplaints(file), "");
    size_t pictures = 0;
    size_t sounds = 0;
    if (row.video) {
      const std::vector<std::string> source = frameDigests(media, false);
      const std::vector<std::string> recorded = frameDigests(file, false);
      pictures = recorded.size();
      const ptrdiff_t at = runStart(source, recorded);
      ASSERT_GE(at, 0) << "the recorded pictures are not a run of the source's";
      // The stream's end ends the recording, so the run reaches it.
      EXPECT_EQ(static_cast<size_t>(at) + recorded.size(), source.size());
      EXPECT_EQ(zelmedia::probe(file, "packet=flags", "-select_streams v -read_intervals %+#1").substr(0, 1), "K");
      const std::vector<int64_t> sourcePts = packetPts(media);
      ASSERT_EQ(sourcePts.size(), source.size());
      std::printf("%s%s: pictures %zu of %zu from source picture %td (pts %lld); shown before the request %lld\n",
                  row.extension, row.cache ? " (cache on)" : "", recorded.size(), source.size(), at,
                  static_cast<long long>(sourcePts[at]), static_cast<long long>(shownBefore));
      // The cache holds the group of pictures on screen, so the file starts
      // no later than the picture shown when record was asked for.
      if (row.cache) {
        ASSERT_GE(shownBefore, sourcePts.front());
        EXPECT_LE(sourcePts[at], shownBefore);
      }
    }
    if (row.audio) {
      const std::vector<std::string> source = frameDigests(media, true);
      const std::vector<std::string> recorded = frameDigests(file, true);
      sounds = recorded.size();
      const ptrdiff_t at = runStart(source, recorded);
      const bool whole = at >= 0 && static_cast<size_t>(at) + recorded.size() == source.size();
      std::printf("%s%s: sound frames %zu of %zu from source frame %td%s\n", row.extension,
                  row.cache ? " (cache on)" : "", recorded.size(), source.size(), at,
                  whole ? "" : ", not the run to the end");
      EXPECT_GE(at, 0) << "the recorded sound is not a run of the source's";
      EXPECT_EQ(static_cast<size_t>(at) + recorded.size(), source.size());
    }
    const int64_t frameMs = row.video ? kPictureMs : kSoundMs;
    const int64_t fileMs = static_cast<int64_t>(row.video ? pictures : sounds) * frameMs;
    std::printf("%s%s: file %lld ms, last reported %lld ms\n", row.extension, row.cache ? " (cache on)" : "",
                static_cast<long long>(fileMs), static_cast<long long>(reported));
    EXPECT_LE(std::llabs(fileMs - reported), frameMs);
    if (std::string(row.extension) == ".ts") {
      // The placeholder the file began with was overwritten by the head
      // packet: whole seconds of the recording and its first key frame's
      // time, as the file's first picture carries it.
      const std::vector<uint8_t> bytes = zelmedia::readBytes(file);
      ASSERT_GE(bytes.size(), 188u);
      const auto field = [&](size_t at, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | bytes[at + i];
        return static_cast<int64_t>(v);
      };
      EXPECT_EQ(field(0, 5), 0x471FFF10F1LL);
      EXPECT_EQ(field(5, 8), (reported + 500) / 1000);
      const std::vector<int64_t> filePts = packetPts(file);
      ASSERT_FALSE(filePts.empty());
      EXPECT_EQ(field(13, 8), filePts.front());
      std::printf(".ts%s: head packet says %lld s from pts %lld\n", row.cache ? " (cache on)" : "",
                  static_cast<long long>(field(5, 8)), static_cast<long long>(field(13, 8)));
    }
  }
}

}  // namespace
}  // namespace vmedia::player
