// Talk to the simulated device (tests/sim/device_session.py) on the real
// road: the microphone stand-in plays a WAV into the capture source, the
// engine's talk encode stage turns it into G.711, the network-device data
// out muxes it (TS parts on the multipart stream, interleaved RTP on
// MULTITRANS) and the device client's talk session sends it through the
// stream business to the device, which stores what it got. ffmpeg decodes
// that, and it must be the sent signal: whole, in order, nothing doubled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/semaphore.h"
#include "media/formats/tests/fixtures.h"
#include "media/player/data_out_net_device.h"
#include "media/player/data_source_audio.h"
#include "media/player/master_thread.h"
#include "media/player/tests/device_session_link.h"
#include "media/player/tests/stage_doubles.h"
#include "media/transport/net_device_service.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "standins/dsound/dsound_capture.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vmedia::player {
namespace {

namespace fs = std::filesystem;
namespace pf = vutil::platform;
namespace tr = vmedia::transport;
using zelmedia::quote;
using zelmedia::runCommand;

// Seconds of signal per row: three 1 s windows for the lag check keep the
// table's wall time near half a minute (the stand-in plays in real time).
constexpr int kSeconds = 3;
constexpr const char* kNonce = "5d41402abc4b2a76";

struct CaptureOverride {
  explicit CaptureOverride(pf::CaptureSourceFactory f) { pf::setCaptureSourceFactory(std::move(f)); }
  ~CaptureOverride() { pf::setCaptureSourceFactory(nullptr); }
};

// A non-periodic mono fixture: a rising chirp under pink noise, so no
// shifted copy of any block matches it.
fs::path talkWav(const fs::path& dir, int rate) {
  const fs::path wav = dir / ("talk" + std::to_string(rate) + ".wav");
  const std::string r = std::to_string(rate);
  const std::string d = std::to_string(kSeconds);
  runCommand("ffmpeg -nostdin -v error -y -filter_complex \"aevalsrc='0.45*sin(2*PI*(150+500*t)*t)':s=" + r +
             ":d=" + d + "[c];anoisesrc=c=pink:r=" + r + ":a=0.2:seed=7:d=" + d +
             "[n];[c][n]amix=inputs=2:normalize=0\" -ac 1 -c:a pcm_s16le " + quote(wav));
  return wav;
}

std::vector<int16_t> samplesOf(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

using test::DeviceEnd;

struct OutReports : DataOut::StatusListener {
  void OnDataOutFinished(int32_t, int32_t, int32_t code) override {
    lines.push_back("finished " + std::to_string(code));
  }
  void OnDataOutSessionStatus(int32_t, int32_t status) override {
    lines.push_back("session " + std::to_string(status));
  }
  std::vector<std::string> lines;
};

struct Row {
  const char* name;
  int32_t codec;  // 210 A-law, 211 mu-law
  int rate;
  bool rtp;  // MULTITRANS with interleaved RTP; else TS parts on the multipart stream
  bool encrypted;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Normalised cross-correlation of b against a at lag (b[i] ~ a[i + lag]).
double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t count, long lag) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = from; i < from + count; ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(a.size()) || i >= b.size()) continue;
    ab += double(a[static_cast<size_t>(j)]) * b[i];
    aa += double(a[static_cast<size_t>(j)]) * a[static_cast<size_t>(j)];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class TalkPeerTest : public test::EngineFixture, public ::testing::WithParamInterface<Row> {
 protected:
  TalkPeerTest() : service_(&pipes_, tr::makeStreamDataHandler) {
    service_.SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");
    MasterThread::SetServiceForTesting(&service_);
    // The master thread steps the service, and with it the talk business.
    MasterThread::Instance()->Start();
  }
  ~TalkPeerTest() override {
    MasterThread::Destroy();
    MasterThread::SetServiceForTesting(nullptr);
  }

  tr::SessionParam TalkParam(bool rtp) const {
    tr::SessionParam param = tr::test::makeParam("devS", tr::kSessionTalk, rtp ? "2.0" : "1.5", 2, {1});
    tr::fields::clientId(*param.args) = "8";
    tr::fields::talkMode(*param.args) = 0;
    tr::fields::userName(*param.devParam) = "admin";
    tr::fields::password(*param.devParam) = "pw";
    return param;
  }

  // The device's lines that start with prefix.
  std::vector<std::string> Lines(zeltest::SimProcess& sim, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : sim.OutputLines()) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
  }

  zeltest::FakePipeManager pipes_;
  tr::NetDeviceService service_;
};

TEST_P(TalkPeerTest, TheDeviceHearsTheMicrophoneWholeAndInOrder) {
  const Row& row = GetParam();
  zeltest::ScopedTempDir dir;
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  {
    const fs::path wav = talkWav(dir.path(), row.rate);
    const std::vector<int16_t> fixture =
        samplesOf(runCommand("ffmpeg -nostdin -v error -i " + quote(wav) + " -f s16le -c:a pcm_s16le -"));
    ASSERT_EQ(fixture.size(), static_cast<size_t>(row.rate * kSeconds));
    const fs::path got = dir.path() / (std::string(row.rtp ? "rtp" : "ts") + std::to_string(row.rate) +
                                       (row.encrypted ? "e" : "") + ".bin");
    std::string scenario = R"({"mode":"device-session","version":)" + std::string(row.rtp ? "4" : "3") +
                           R"(,"talk_out":")" + got.string() + R"(")";
    if (row.rtp) scenario += R"(,"auth":"digest","realm":"zel","nonce":"9f2c41","user":"admin","password":"pw")";
    if (row.encrypted)
      scenario += R"(,"encrypt":{"username":"admin","password":"pw","nonce":")" + std::string(kNonce) + R"("})";
    scenario += "}";
    const std::string keyExchange =
        row.encrypted
            ? std::string("cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=\"") + kNonce + "\""
            : std::string();

    CaptureOverride capture([wav] { return pf::makeWavCaptureSource(wav.string()); });
    MediaInfo device;
    device.videoCodec = -1;
    device.audio = {row.codec, -1, row.rate, 1, 16};
    MediaProgram* program = AddProgram(1, 0, device);
    ASSERT_NE(program, nullptr);
    engine_->record().SetupTalkEncode(program);
    DataOutProgram* talk = engine_->FindDataOutProgram({kTalkDataId, 0});
    ASSERT_NE(talk, nullptr);
    OutReports reports;
    {
      DeviceEnd end(pipes_, sim.Port("stream-device"), scenario, !row.rtp, keyExchange);
      auto out = std::make_shared<DataOutNetDevice>(row.rtp ? 2 : 0, TalkParam(row.rtp), false,
                                                    netDeviceClientFactory(&service_));
      out->SetListener(&reports);
      talk->dataOut = out;
      engine_->record().SetupTalkEncode(program);
      ASSERT_NE(talk->captureAudio, nullptr);
      ASSERT_FALSE(reports.lines.empty());
      EXPECT_EQ(reports.lines.front(), "session 2");

      // The capture source fills a queue of its own; the test hands its
      // blocks on to the encode stage, counting what was sent.
      DataSourceAudio source({-1, -1, row.rate, 1, 16}, DataSourceAudio::kCaptureMicrophone);
      auto wake = std::make_shared<vutil::threads::Semaphore>();
      auto captured = std::make_shared<FrameQueue>(64);
      source.SetSignal(wake);
      source.SetOutputFrameQueues(nullptr, captured);
      ASSERT_EQ(source.Start({}), 0);
      size_t sent = 0;
      const size_t want = fixture.size();
      const int64_t deadline = vutil::steadyClockMs() + 20000;
      while (sent < want && vutil::steadyClockMs() < deadline) {
        wake->WaitFor(5, [&] { return captured->Size() == 0; });
        while (Frame* f = captured->Peek()) {
          Frame* to = talk->captureAudio->PeekWritable();
          if (to == nullptr) break;
          const int n = std::min<int>(f->NbSamples(), static_cast<int>(want - sent));
          if (n <= 0) {
            captured->Next();
            continue;
          }
          ASSERT_TRUE(to->AllocAudio(20, n, 1));
          std::memcpy(to->Data(0), f->Data(0), static_cast<size_t>(n) * 2);
          to->SetSampleRate(row.rate);
          to->SetPts(f->Pts());
          to->clockRate = f->clockRate;
          talk->captureAudio->Push();
          sent += static_cast<size_t>(n);
          captured->Next();
        }
        engine_->Step();
      }
      source.Stop();
      ASSERT_EQ(sent, want);
      // The end of talk flushes the encoder and the muxer; the device has
      // everything once its file stops growing.
      talk->encode->SetInputEnd();
      uintmax_t size = 0;
      int64_t grewAt = vutil::steadyClockMs();
      while (vutil::steadyClockMs() < grewAt + 600 && vutil::steadyClockMs() < deadline + 10000) {
        engine_->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uintmax_t now = fs::exists(got) ? fs::file_size(got) : 0;
        if (now != size) {
          size = now;
          grewAt = vutil::steadyClockMs();
        }
      }
      talk->dataOut->SetInputEnd();
      for (int i = 0; i < 200; ++i) {
        engine_->Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      talk->dataOut.reset();
    }
    engine_->Step();
    // The device saw the talk start and stored only what it could read.
    for (int i = 0; i < 500 && Lines(sim, "device-session talk parts ").size() < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto stored = Lines(sim, "device-session talk ");
    ASSERT_FALSE(stored.empty());
    std::printf("%s: device-session talk %s\n", row.name, stored.back().c_str());
    EXPECT_EQ(stored.back().rfind("parts ", 0), 0u) << ::testing::PrintToString(stored);
    // Every part encrypted when the device handed out a key exchange, none
    // otherwise; RTP in this system's G.711 payload types.
    const std::string parts = stored.back().substr(6, stored.back().find(' ', 6) - 6);
    EXPECT_NE(stored.back().find(" encrypted " + (row.encrypted ? parts : std::string("0")) + " "), std::string::npos)
        << stored.back();
    EXPECT_NE(stored.back().find(row.rtp ? (row.codec == 210 ? " types 101 " : " types 102 ") : " types - "),
              std::string::npos)
        << stored.back();

    // FFmpeg reads the TS but not the devices' G.711 stream types in it:
    // tstools' ts2es takes the audio stream (pid 68) out, raw G.711 as the
    // RTP rows store it, and FFmpeg decodes that.
    fs::path g711 = got;
    if (!row.rtp) {
      EXPECT_EQ(runCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 " + quote(got) + " 2>&1"),
                "mpegts\n");
      g711 = dir.path() / "talk.g711";
      EXPECT_EQ(runCommand("ts2es -quiet -pid 68 " + quote(got) + " " + quote(g711) + " 2>&1"), "");
    }
    const std::string input = std::string("-f ") + (row.codec == 210 ? "alaw" : "mulaw") + " -ar " +
                              std::to_string(row.rate) + " -ac 1 -i " + quote(g711);
    const std::vector<int16_t> heard =
        samplesOf(runCommand("ffmpeg -nostdin -v error " + input + " -f s16le -c:a pcm_s16le -ac 1 -"));
    // Within 20 ms of what was sent.
    EXPECT_LE(std::abs(static_cast<long>(heard.size()) - static_cast<long>(fixture.size())), row.rate / 50)
        << heard.size() << " of " << fixture.size();
    // Each 1 s window finds the sent signal at its best lag, the same lag
    // in every window: no block lost or doubled on the way.
    ASSERT_LT(heard.size(), fixture.size() * 2);
    const size_t window = static_cast<size_t>(row.rate);
    const long reach = row.rate / 10;
    long firstLag = 0;
    for (size_t from = 0; from + window <= heard.size(); from += window) {
      long bestLag = 0;
      double best = -1;
      for (long lag = -reach; lag <= reach; ++lag) {
        const double c = correlation(fixture, heard, from, window, lag);
        if (c > best) {
          best = c;
          bestLag = lag;
        }
      }
      EXPECT_GE(best, 0.9) << "window at " << from;
      if (from == 0) firstLag = bestLag;
      EXPECT_EQ(bestLag, firstLag) << "window at " << from;
      std::printf("%s: window %zu peak %.4f lag %ld\n", row.name, from / window, best, bestLag);
    }
    // The data out's reports: the session status first, one end.
    ASSERT_GE(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines.front(), "session 2");
    EXPECT_LE(std::count_if(reports.lines.begin(), reports.lines.end(),
                            [](const std::string& l) { return l.rfind("finished", 0) == 0; }),
              1)
        << ::testing::PrintToString(reports.lines);
  }
}

// A stop while the device has not answered the start yet: the session's
// own end is the one report, and nothing follows it.
TEST_F(TalkPeerTest, AStopDuringTheStartGivesOneEndReport) {
  zeltest::SimProcess sim({"device-session"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  zeltest::ScopedTempDir dir;
  const std::string scenario =
      R"({"mode":"device-session","version":3,"talk_out":")" + (dir.path() / "talk.ts").string() + R"("})";
  DeviceEnd end(pipes_, sim.Port("stream-device"), scenario, true, std::string());
  OutReports reports;
  auto wake = std::make_shared<vutil::threads::Semaphore>();
  DataOutNetDevice out(0, TalkParam(false), false, netDeviceClientFactory(&service_));
  out.dataId = kTalkDataId;
  out.SetListener(&reports);
  out.SetWakeSemaphore(wake);
  MediaInfo info;
  info.videoCodec = -1;
  info.audio = {210, -1, 8000, 1, 16};
  out.ApplyMediaInfo(info);
  out.SetInputQueues(-1, nullptr, std::make_shared<vutil::container::ESBufferQueue>(16, nullptr, true));
  ASSERT_EQ(out.Start(), 0);
  out.SetInputEnd();
  const auto finished = [&] {
    return std::count_if(reports.lines.begin(), reports.lines.end(),
                         [](const std::string& l) { return l.rfind("finished", 0) == 0; });
  };
  const int64_t deadline = vutil::steadyClockMs() + 5000;
  while (finished() == 0 && vutil::steadyClockMs() < deadline) {
    out.Step();
    wake->WaitFor(20, [&] { return out.IsIdle(); });
  }
  // Anything late would come within these steps.
  for (int i = 0; i < 50; ++i) {
    out.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  std::printf("stop during start: %s\n", ::testing::PrintToString(reports.lines).c_str());
  ASSERT_FALSE(reports.lines.empty());
  EXPECT_EQ(reports.lines.front(), "session 2");
  EXPECT_EQ(finished(), 1) << ::testing::PrintToString(reports.lines);
}

const Row kRows[] = {
    {"A-law 8 kHz TS", 210, 8000, false, false},
    {"A-law 8 kHz TS encrypted", 210, 8000, false, true},
    {"A-law 8 kHz RTP", 210, 8000, true, false},
    {"mu-law 16 kHz TS", 211, 16000, false, false},
    {"mu-law 16 kHz TS encrypted", 211, 16000, false, true},
    {"mu-law 16 kHz RTP", 211, 16000, true, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, TalkPeerTest, ::testing::ValuesIn(kRows), [](const auto& row) {
  std::string name = row.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
}  // namespace vmedia::player
