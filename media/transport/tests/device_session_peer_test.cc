// A business on a real byte stream: the pipe-manager fake's build result
// carries the rings of a loopback TCP connection to the simulated device
// session (tests/sim/device_session.py), which the framing tests' link
// pumps (the test thread moves the send ring to the socket after every
// step, as the pipe's runner would), the real framing is made
// for the device's version, and what the client's buffer receives is read
// back by ffprobe. Media are made by ffmpeg and cached under the build tree.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/semaphore.h"
#include "media/transport/http_handler.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_client.h"
#include "media/transport/net_device_service.h"
#include "media/transport/protocol_helpers.h"
#include "media/transport/stream_data_handlers.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/framing_doubles.h"
#include "media/transport/tests/transport_doubles.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

using vutil::container::SystemBuffer;

std::shared_ptr<SystemBuffer> ring(int size) {
  auto buffer = std::make_shared<SystemBuffer>();
  buffer->Allocate(size);
  return buffer;
}

// 2 s of H.264 with 16 kHz mono AAC in MPEG-TS, made once per build tree.
std::filesystem::path mediaFile() {
  static const std::filesystem::path path = [] {
    const auto dir = std::filesystem::absolute("device-session-media");
    std::filesystem::create_directories(dir);
    const auto file = dir / "h264_aac16k.ts";
    if (!std::filesystem::exists(file)) {
      // Tests of this file run as parallel processes: each makes its own
      // copy and moves it into place whole, so none reads a half-written one.
      const auto part = dir / ("h264_aac16k.ts." + std::to_string(::getpid()));
      std::string out;
      zeltest::runCommand(
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
          "-i sine=frequency=440:sample_rate=16000 -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac "
          "-ac 1 -ar 16000 -f mpegts " +
              zeltest::shellQuoted(part.string()),
          &out);
      std::filesystem::rename(part, file);
    }
    return file;
  }();
  return path;
}

std::string probe(const std::filesystem::path& file) {
  std::string out;
  zeltest::runCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " + zeltest::shellQuoted(file.string()),
      &out);
  return out;
}

std::string hexOf(const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out.push_back(kHex[static_cast<uint8_t>(c) >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

uint32_t u16(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 8 | static_cast<uint8_t>(bytes[at + 1]);
}

// What a linker of a MULTITRANS session holds, taken apart: the in-band
// records and the interleaved frames per channel; `rest` is what was
// neither (it should stay empty).
struct LinkerStream {
  std::vector<std::string> records;
  std::map<int, std::vector<std::string>> frames;  // RTP packets per interleaved id
  std::string rest;
};

LinkerStream splitLinker(const std::string& bytes) {
  LinkerStream out;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const size_t length = u16(bytes, at + 2);
    if (at + 4 + length > bytes.size()) break;
    if (bytes[at] == 0x40) {
      out.records.push_back(bytes.substr(at, 4 + length));
    } else if (bytes[at] == '$') {
      out.frames[static_cast<uint8_t>(bytes[at + 1])].push_back(bytes.substr(at + 4, length));
    } else {
      break;
    }
    at += 4 + length;
  }
  out.rest = bytes.substr(at);
  return out;
}

// The RTP payload: after the fixed header, CSRCs and an extension, without padding.
std::string rtpPayload(const std::string& packet) {
  if (packet.size() < 12) return {};
  const auto first = static_cast<uint8_t>(packet[0]);
  size_t at = 12 + 4 * (first & 0x0F);
  if ((first & 0x10) != 0 && at + 4 <= packet.size()) at += 4 + 4 * u16(packet, at + 2);
  size_t end = packet.size();
  if ((first & 0x20) != 0 && end > at) end -= std::min<size_t>(static_cast<uint8_t>(packet[end - 1]), end - at);
  return at < end ? packet.substr(at, end - at) : std::string();
}

// H.264 RTP (single NAL units, STAP-A, FU-A) back to an Annex B stream.
std::string annexB(const std::vector<std::string>& packets) {
  static const std::string kStart("\0\0\0\1", 4);
  std::string out;
  for (const auto& packet : packets) {
    const std::string p = rtpPayload(packet);
    if (p.empty()) continue;
    const int type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      out += kStart + p;
    } else if (type == 24) {
      for (size_t at = 1; at + 2 <= p.size();) {
        const size_t n = u16(p, at);
        out += kStart + p.substr(at + 2, n);
        at += 2 + n;
      }
    } else if (type == 28 && p.size() > 2) {
      if ((p[1] & 0x80) != 0) out += kStart + static_cast<char>((p[0] & 0xE0) | (p[1] & 0x1F));
      out += p.substr(2);
    }
  }
  return out;
}

// AAC RTP with 13-bit sizes and 3-bit indexes back to ADTS (LC, 16 kHz, mono).
std::string adts(const std::vector<std::string>& packets) {
  std::string out;
  for (const auto& packet : packets) {
    const std::string p = rtpPayload(packet);
    if (p.size() < 2) continue;
    const size_t headers = u16(p, 0) / 16;
    size_t data = 2 + 2 * headers;
    for (size_t i = 0; i < headers && data <= p.size(); ++i) {
      const size_t size = u16(p, 2 + 2 * i) >> 3;
      const size_t frame = size + 7;
      const uint8_t header[7] = {0xFF,
                                 0xF1,
                                 static_cast<uint8_t>((1 << 6) | (8 << 2)),
                                 static_cast<uint8_t>((1 << 6) | (frame >> 11)),
                                 static_cast<uint8_t>(frame >> 3),
                                 static_cast<uint8_t>(((frame & 7) << 5) | 0x1F),
                                 0xFC};
      out.append(reinterpret_cast<const char*>(header), sizeof header);
      out += p.substr(data, size);
      data += size;
    }
  }
  return out;
}

// In-band status blocks (two null TS packets) and records ahead of the
// media in what a linker holds: the stream marker that follows the start
// answer, and what notifications add before the first media byte.
struct Prefix {
  int blocks = 0;
  std::vector<std::string> records;
  size_t size = 0;
};

Prefix prefixOf(const std::string& bytes) {
  Prefix p;
  while (p.size + 4 <= bytes.size()) {
    if (static_cast<uint8_t>(bytes[p.size]) == 0x47 && static_cast<uint8_t>(bytes[p.size + 1]) == 0x1F &&
        p.size + kStatusBlockSize <= bytes.size()) {
      ++p.blocks;
      p.size += kStatusBlockSize;
    } else if (bytes[p.size] == 0x40) {
      const size_t length = 4 + u16(bytes, p.size + 2);
      p.records.push_back(bytes.substr(p.size, length));
      p.size += length;
    } else {
      break;
    }
  }
  return p;
}

// The media bytes of what a multipart linker holds: the stream without the
// in-band blocks ahead of it.
std::string mediaOf(const std::string& bytes) { return bytes.substr(prefixOf(bytes).size); }

class DeviceSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.error();
    ASSERT_TRUE(std::filesystem::exists(mediaFile()));
    mediaSize_ = static_cast<int>(std::filesystem::file_size(mediaFile()));
  }

  // The device's lines that start with prefix, waiting up to 5 s for at
  // least `atLeast` of them (its log may trail the bytes it wrote).
  std::vector<std::string> Lines(const std::string& prefix, size_t atLeast = 1) {
    std::vector<std::string> found;
    for (int i = 0; i < 500; ++i) {
      found.clear();
      for (const auto& line : sim_.OutputLines()) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
      }
      if (found.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found;
  }

  // Starts a playback of the device over a pump, then steps the business as
  // the master thread does, sleeping on the wake semaphore, until the client
  // holds want bytes or 20 s pass.
  std::string Play(const std::string& streamVersion, const std::string& scenario, int want, int clients = 1) {
    return Play(
        streamVersion, scenario, [want] { return want; }, clients);
  }

  // As above, with a byte count that may become known while it plays.
  std::string Play(const std::string& streamVersion, const std::string& scenario, const std::function<int()>& want,
                   int clients = 1) {
    auto param = test::makeParam("devS", kSessionPlayback, streamVersion, 2, {1});
    fields::clientId(*param.args) = "8";
    fields::userName(*param.devParam) = "admin";
    fields::password(*param.devParam) = "pw";
    business_ = std::make_shared<NetDeviceBusiness>(&fake_, param, 0, makeStreamDataHandler);
    business_->SetClientInfo("ZelClient", "1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90");
    std::shared_ptr<vutil::threads::Semaphore> wake = vutil::threads::makeSemaphore();
    business_->SetWakeSemaphore(wake);
    for (int i = 0; i < clients; ++i) {
      auto linker = std::make_shared<SessionLinker>();
      linker->id = nextLinkerId();
      linker->dataBuffer = ring(i == 0 ? 4 << 20 : 8192);
      linker->dataBuffer->SetReadSignal(wake);
      linker->onFinish = [this](int32_t code) {
        finishCode_ = code;
        ++finishCount_;
      };
      if (onLinker_) onLinker_(*linker);
      linkers_.push_back(linker);
      EXPECT_EQ(business_->StartSession(param, linker, i == 0 ? -1 : 0, nullptr, 0), 0);
    }
    test::StreamDeviceLink link(sim_.Port("stream-device"), scenario, 385024);
    EXPECT_TRUE(link.connected());
    Announce(business_->pipeId(), link, streamVersion == "1.5");
    const int64_t start = vutil::steadyClockMs();
    const int64_t deadline = start + 20000;
    auto& first = *linkers_[0]->dataBuffer;
    bool measured = false;
    double cpuBefore = 0;
    // What counts is media: the in-band blocks ahead of it are not.
    const auto media = [&] {
      std::string head(static_cast<size_t>(std::min(first.Size(), 4096)), '\0');
      if (!head.empty()) first.Peek(0, static_cast<int>(head.size()), head.data());
      return first.Size() - (streamVersion == "1.5" ? static_cast<int>(prefixOf(head).size) : 0);
    };
    while (media() < want() && vutil::steadyClockMs() < deadline) {
      const int32_t stepped = business_->Step();
      if (stepped != 0) lastExit_ = stepped;
      if (onStep_) onStep_();
      link.Flush();
      const int64_t now = vutil::steadyClockMs();
      // The slow clients read nothing for 1.5 s, then everything.
      if (now >= start + 1500) {
        for (size_t i = 1; i < linkers_.size(); ++i) drained_ += Drain(*linkers_[i]->dataBuffer);
      } else if (linkers_.size() > 1 && !measured && now >= start + 300) {
        measured = true;
        cpuBefore = processCpuMs();
      } else if (measured && fullCpuPercent_ < 0 && now >= start + 1300) {
        fullCpuPercent_ = (processCpuMs() - cpuBefore) / 10.0;  // over 1000 ms
        fullDeliveries_ = first.Size();
      }
      wake->WaitFor(50, [&] { return business_->IsIdle() && media() < want(); });
    }
    for (size_t i = 1; i < linkers_.size(); ++i) drained_ += Drain(*linkers_[i]->dataBuffer);
    std::string bytes(static_cast<size_t>(first.Size()), '\0');
    if (!bytes.empty()) first.Peek(0, first.Size(), bytes.data());
    return bytes;
  }

  // The pipe manager reports the pipe built on the link's rings, with the
  // multipart device's boundary when it has one.
  void Announce(int32_t pipeId, test::StreamDeviceLink& link, bool multipart) {
    auto built = test::builtPipe(2);
    built.connection = link.recv();
    built.companion = link.send();
    fake_.FireResult(pipeId, built);
    if (multipart) {
      vnet::npm::PipeAdditionalInfos infos;
      infos.pipeId = pipeId;
      infos.kind = 2;
      infos.headers["Content-Type"] = "multipart/mixed; boundary=device-session-boundary";
      fake_.FireAdditionalInfos(pipeId, infos);
    }
    fake_.Flush();
  }

  static double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  }

  static std::string Drain(SystemBuffer& buffer) {
    std::string out(static_cast<size_t>(buffer.Size()), '\0');
    if (!out.empty()) {
      buffer.Peek(0, buffer.Size(), out.data());
      buffer.Consume(buffer.Size());
    }
    return out;
  }

  std::string ProbeBytes(const std::string& bytes, const std::string& name) {
    const auto file = std::filesystem::absolute("device-session-media") / name;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return probe(file);
  }

  // The library's log lines from here on, in place of standard output.
  void CaptureLogs() {
    vutil::Log::Instance().SetSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      logs_.emplace_back(line);
    });
  }
  void StopCapture() { vutil::Log::Instance().SetSinkForTesting({}); }
  void TearDown() override { StopCapture(); }
  std::vector<std::string> LogsWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    std::vector<std::string> found;
    for (const auto& line : logs_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::mutex logMutex_;
  std::vector<std::string> logs_;
  std::atomic<int> finishCode_{0};
  std::function<void(SessionLinker&)> onLinker_;
  std::function<void()> onStep_;  // after every step of Play
  std::atomic<int> finishCount_{0};
  int32_t lastExit_ = 0;  // the last non-zero step result
  zeltest::SimProcess sim_{{"device-session"}};
  zeltest::FakePipeManager fake_;
  std::shared_ptr<NetDeviceBusiness> business_;
  std::vector<std::shared_ptr<SessionLinker>> linkers_;
  int mediaSize_ = 0;
  std::string drained_;
  double fullCpuPercent_ = -1;
  int fullDeliveries_ = 0;
};

TEST_F(DeviceSessionTest, PlainStreamReachesTheClientWhole) {
  const std::string scenario = R"({"mode":"device-session","version":1,"media":")" + mediaFile().string() + R"("})";
  const std::string media = Play("0.9", scenario, mediaSize_);
  ASSERT_EQ(static_cast<int>(media.size()), mediaSize_);
  EXPECT_EQ(Lines("device-session sent 1 ").size(), 1u);
  EXPECT_EQ(ProbeBytes(media, "plain_received.ts"), probe(mediaFile()));
  EXPECT_NE(probe(mediaFile()).find("h264"), std::string::npos);
  EXPECT_NE(probe(mediaFile()).find("aac,16000"), std::string::npos);
}

TEST_F(DeviceSessionTest, MultipartPlaybackIsStartedAcknowledgedAndDelivered) {
  const std::string scenario =
      R"({"mode":"device-session","version":3,"part_size":256,"window_change":{"at":60,"size":10},"media":")" +
      mediaFile().string() + R"("})";
  const std::string bytes = Play("1.5", scenario, mediaSize_);
  EXPECT_EQ(prefixOf(bytes).blocks, 1);  // the marker of the answered start
  const std::string media = mediaOf(bytes);
  ASSERT_EQ(static_cast<int>(media.size()), mediaSize_);
  EXPECT_EQ(ProbeBytes(media, "multipart_received.ts"), probe(mediaFile()));

  const auto commands = Lines("device-session command ");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], R"(OK {"params":{"method":"get","playback":{"channels":[1],"client_id":8,"scale":"",)"
                         R"("start_time":"0","type":0}},"seq":0,"type":"request"})");
  EXPECT_EQ(Lines("device-session start playback seq 0 window 50").size(), 1u);
  // Acknowledged at 25 and 50; the window of 10 announced on part 60 makes
  // that part due at once and every 5th after it.
  std::vector<int> acks;
  for (const auto& line : Lines("device-session ack ", 4)) acks.push_back(std::stoi(line));
  ASSERT_GE(acks.size(), 4u) << ::testing::PrintToString(Lines("device-session "));
  EXPECT_EQ(std::vector<int>(acks.begin(), acks.begin() + 3), std::vector<int>({25, 50, 60}));
  for (size_t i = 3; i < acks.size(); ++i) EXPECT_EQ(acks[i] - acks[i - 1], 5) << i;
  for (const auto& line : commands) EXPECT_EQ(line.rfind("OK ", 0), 0u) << line;
  std::string seen;
  for (int ack : acks) seen += " " + std::to_string(ack);
  std::printf("device acknowledgements at:%s; %s\n", seen.c_str(), Lines("device-session window ").at(0).c_str());
}

TEST_F(DeviceSessionTest, TwoClientsGetTheSameBytesAtThePaceOfTheFullerOne) {
  const std::string scenario =
      R"({"mode":"device-session","version":3,"part_size":256,"media":")" + mediaFile().string() + R"("})";
  const std::string bytes = Play("1.5", scenario, mediaSize_, 2);
  ASSERT_EQ(static_cast<int>(mediaOf(bytes).size()), mediaSize_);
  EXPECT_EQ(drained_, bytes);
  // While the small client was full, the big one got no more than the small
  // one could hold, and the master thread slept.
  EXPECT_LE(fullDeliveries_, 8192);
  EXPECT_GE(fullCpuPercent_, 0);
  EXPECT_LT(fullCpuPercent_, 5.0);
  std::printf("two clients: %d bytes each, %d delivered while the small one was full, %.1f%% CPU meanwhile\n",
              mediaSize_, fullDeliveries_, fullCpuPercent_);
}

// Every notification that leaves the stream running reaches the business
// and does what it says: per-channel information to the client, channel
// status and a new description in band ahead of the media; a stream_finish
// for a session the device never started ends nothing; the media stay whole.
TEST_F(DeviceSessionTest, EveryNotificationIsReadAndTheStreamGoesOn) {
  CaptureLogs();
  const std::string scenario =
      R"({"mode":"device-session","version":3,"part_size":1024,"notifications":true,"unknown_finish":true,)"
      R"("media":")" +
      mediaFile().string() + R"("})";
  std::map<int32_t, std::vector<int32_t>> infoChannels;  // stream information type -> channels
  onLinker_ = [&](SessionLinker& linker) {
    linker.onStreamInfo = [&](StreamInfoType type, const StreamInfoList& list) {
      for (const auto& info : list) infoChannels[type].push_back(info->channel);
    };
  };
  const std::string bytes = Play("1.5", scenario, mediaSize_);
  const Prefix prefix = prefixOf(bytes);
  // The start answer's marker, channel status, then the preview's marker
  // and status.
  EXPECT_EQ(prefix.blocks, 4);
  ASSERT_EQ(prefix.records.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(prefix.records[0][1]), 1);  // a description update
  const std::string media = bytes.substr(prefix.size);
  ASSERT_EQ(static_cast<int>(media.size()), mediaSize_);
  EXPECT_EQ(ProbeBytes(media, "notified_received.ts"), probe(mediaFile()));
  const auto sent = Lines("device-session notification ", 9);
  ASSERT_EQ(sent.size(), 9u);
  for (const auto& line : sent) {
    const std::string type = line.substr(0, line.find(' '));
    const std::string session = line.substr(line.rfind(' ') + 1);
    EXPECT_EQ(LogsWith("notify " + type + " sessionID:[" + session + "]").size(), 1u) << line;
  }
  EXPECT_TRUE(LogsWith("get notification failed").empty());
  EXPECT_EQ(finishCode_.load(), 0);
  const std::map<int32_t, std::vector<int32_t>> wantInfo = {{kStreamPreview, {2}},    {kStreamLensmask, {2}},
                                                            {kStreamSmartCodec, {2}}, {kStreamPassengerFlow, {2}},
                                                            {kStreamMotor, {2}},      {kStreamDetectRegion, {2}}};
  EXPECT_EQ(infoChannels, wantInfo);
  std::printf("%zu notifications sent, %zu logged by the business\n", sent.size(), LogsWith("notify ").size());
}

// Every way the device ends a session, and the code its client hears.
TEST_F(DeviceSessionTest, EveryStreamFinishReasonEndsTheSessionWithItsCode) {
  struct Case {
    const char* params;  // the notification's params
    int32_t code;
  };
  const Case cases[] = {
      {R"({"event_type":"stream_finish","reason":"finish"})", 600702},
      {R"({"event_type":"stream_finish","reason":"share_finish"})", vutil::kErrStreamRefused6},
      {R"({"event_type":"stream_finish","reason":"permission_deny"})", vutil::kErrStreamPermissionDenied},
      {R"({"event_type":"stream_finish","reason":"channel_offline"})", vutil::kErrStreamRefused5},
      {R"({"event_type":"stream_finish","reason":"channel_invalid"})", vutil::kErrStreamRefused4},
      {R"({"event_type":"stream_finish","reason":"internal_error"})", vutil::kErrStreamServerError},
      {R"({"event_type":"stream_finish","reason":"interrupt"})", vutil::kErrNoDeviceBusiness},
      {R"({"event_type":"stream_finish","reason":"password_changed"})", vutil::kErrDevicePasswordChanged},
      {R"({"event_type":"stream_finish","reason":"media_encrypt_changed"})", vutil::kErrMediaEncryptChanged},
      {R"({"event_type":"stream_finish","reason":"relay_lifetime_expired"})", vutil::kErrRelayLifetimeExpired},
      {R"({"event_type":"stream_finish","reason":"channel_talk_busy"})", vutil::kErrChannelBusy},
      {R"({"event_type":"stream_finish","reason":"channel_busy"})", vutil::kErrChannelBusy},
      {R"({"event_type":"stream_finish","reason":"unbind_device"})", vutil::kErrDeviceUnbound},
      {R"({"event_type":"stream_finish","reason":"cancel_trust"})", vutil::kErrTrustCancelled},
      {R"({"event_type":"stream_finish","reason":"cancel_trustee"})", vutil::kErrTrustCancelled},
      {R"({"event_type":"stream_finish","reason":"time_expired"})", vutil::kErrStreamTimeExpired},
      {R"({"event_type":"stream_finish","reason":"never_heard_of"})", vutil::kErrNoDeviceBusiness},
      {R"({"event_type":"stream_status","status":"finished"})", 1},
      {R"({"event_type":"internal_error","error_code":-3})", vutil::kErrStreamServerError},
  };
  constexpr int kPart = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    linkers_.clear();
    finishCode_ = 0;
    const std::string scenario = R"({"mode":"device-session","version":3,"part_size":1024,"finish_after":3,)"
                                 R"("finish":)" +
                                 std::string(c.params) + R"(,"media":")" + mediaFile().string() + R"("})";
    const std::string media = mediaOf(Play("1.5", scenario, [&] { return finishCode_ != 0 ? 0 : 1 << 30; }));
    EXPECT_EQ(finishCode_.load(), c.code);
    EXPECT_EQ(static_cast<int>(media.size()), 3 * kPart);  // what came before the finish stays the client's
    EXPECT_FALSE(business_->HasActiveSession());
  }
}

// The device's scripted faults and what the business makes of them.
TEST_F(DeviceSessionTest, ScriptedFaultsGetTheBusinessReaction) {
  struct Case {
    const char* name;
    const char* fault;   // scenario members
    int droppedParts;    // media parts before the client's first byte
    int finishCode;      // what the client's linker hears
    const char* logged;  // a business line the fault draws
  };
  const Case cases[] = {
      {"an answer with a wrong seq is skipped, the right one starts", R"("wrong_seq":true)", 0, 0,
       "seq not match, skip"},
      {"parts before a late session id are dropped", R"("late_session_id":6)", 6, 0, "id=17"},
      {"an answer without session id finishes the session", R"("missing_session_id":true)", -1,
       vutil::kErrStartAnswerMalformed, "get session failed, unregister"},
  };
  constexpr int kPart = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopCapture();
    logs_.clear();
    linkers_.clear();
    finishCode_ = 0;
    CaptureLogs();
    const std::string scenario = R"({"mode":"device-session","version":3,"part_size":1024,)" + std::string(c.fault) +
                                 R"(,"media":")" + mediaFile().string() + R"("})";
    const size_t faultsBefore = Lines("device-session fault ", 0).size();
    const int want = c.droppedParts < 0 ? 1 : mediaSize_ - c.droppedParts * kPart;
    const std::string media = mediaOf(Play("1.5", scenario, [&] { return finishCode_ != 0 ? 0 : want; }));
    EXPECT_EQ(finishCode_.load(), c.finishCode);
    EXPECT_FALSE(LogsWith(c.logged).empty());
    const size_t faults = c.finishCode != 0 ? 0u : 1u;
    EXPECT_EQ(Lines("device-session fault ", faultsBefore + faults).size(), faultsBefore + faults);
    if (c.droppedParts < 0) {
      EXPECT_TRUE(media.empty());
      continue;
    }
    std::string whole(static_cast<size_t>(mediaSize_), '\0');
    std::ifstream(mediaFile(), std::ios::binary).read(whole.data(), mediaSize_);
    EXPECT_TRUE(media == whole.substr(static_cast<size_t>(c.droppedParts) * kPart)) << media.size();
  }
}

// A client that stops while the device has not yet answered the start is
// done at once, but the device still learns the stop, for the session its
// late answer names.
TEST_F(DeviceSessionTest, AStopDuringTheStartReachesTheDeviceWithItsSessionId) {
  const std::string scenario = R"({"mode":"device-session","version":3,"part_size":1024,"late_session_id":2,)"
                               R"("media":")" +
                               mediaFile().string() + R"("})";
  bool stopped = false;
  int finishesAtStop = -1;
  onStep_ = [&] {
    auto session = business_->SessionAt(0);
    if (stopped || !session || session->state() != kStateStartSent) return;
    business_->StopSession(0, linkers_[0]->id, 0);
    stopped = true;
    finishesAtStop = finishCount_.load();
  };
  Play("1.5", scenario, [&] { return stopped && !business_->HasActiveSession() ? 0 : 1 << 30; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(finishesAtStop, 1);  // the client heard its finish before the device answered
  EXPECT_EQ(finishCode_.load(), 0);
  EXPECT_EQ(finishCount_.load(), 1);
  EXPECT_EQ(Lines("device-session request stop session "), std::vector<std::string>{"17"});
  EXPECT_FALSE(business_->HasActiveSession());
}

// A client destroyed while its session runs leaves no session behind on the
// device: its destructor's stop reaches the device with the session's id.
TEST_F(DeviceSessionTest, ADestroyedClientStopsItsDeviceSession) {
  NetDeviceService service(&fake_, makeStreamDataHandler);
  test::RecordingOwner owner;
  auto param = test::makeParam("devS", kSessionPlayback, "1.5", 2, {1});
  fields::clientId(*param.args) = "8";
  auto client = std::make_unique<NetDeviceClient>(param, true, &owner, &service);
  client->SetDataBuffer(ring(1 << 20));
  ASSERT_EQ(client->StartSession(), 0);
  ASSERT_EQ(service.businesses().size(), 1u);
  auto business = service.businesses()[0];
  const std::string scenario =
      R"({"mode":"device-session","version":3,"part_size":1024,"media":")" + mediaFile().string() + R"("})";
  test::StreamDeviceLink link(sim_.Port("stream-device"), scenario, 385024);
  ASSERT_TRUE(link.connected());
  Announce(business->pipeId(), link, true);
  auto stepUntil = [&](const std::function<bool()>& done) {
    const int64_t deadline = vutil::steadyClockMs() + 10000;
    while (!done() && vutil::steadyClockMs() < deadline) {
      service.Step();
      link.Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  ASSERT_TRUE(stepUntil([&] { return business->SessionAt(0)->state() == kStateRunning; }));
  client.reset();
  ASSERT_TRUE(stepUntil([&] { return !business->HasActiveSession(); }));
  EXPECT_EQ(Lines("device-session request stop session "), std::vector<std::string>{"17"});
  EXPECT_TRUE(owner.finishes.empty());  // the client was gone before its finish
}

// A refused or malformed start answer: the client hears the mapped code and
// the device hears nothing more for that session; a P2P device that asks
// for relay hands the session to the service instead.
TEST_F(DeviceSessionTest, RefusedStartAnswersFinishWithTheMappedCode) {
  struct Case {
    const char* fault;  // scenario members
    int32_t code;       // the client's finish; 0: none
    int32_t exit;       // the business's step result
  };
  const Case cases[] = {
      {R"("answer_errors":{"playback":-52407})", deviceErrorToCode(-52407), -1},
      {R"("answer_errors":{"playback":-52415})", deviceErrorToCode(-52415), -1},
      {R"("answer_errors":{"playback":-52420})", deviceErrorToCode(-52420), -1},
      {R"("missing_session_id":true)", vutil::kErrStartAnswerMalformed, -1},
      {R"("answer_errors":{"playback":-52423})", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    linkers_.clear();
    finishCode_ = 0;
    finishCount_ = 0;
    lastExit_ = 0;
    const size_t requestsBefore = Lines("device-session request ", 0).size();
    const std::string scenario = R"({"mode":"device-session","version":3,"part_size":1024,)" + std::string(c.fault) +
                                 R"(,"media":")" + mediaFile().string() + R"("})";
    Play("1.5", scenario, [&] { return finishCount_ > 0 || lastExit_ == 2 ? 0 : 1 << 30; });
    EXPECT_EQ(finishCode_.load(), c.code);
    EXPECT_EQ(finishCount_.load(), c.code != 0 ? 1 : 0);
    if (c.exit == 2) {
      EXPECT_EQ(lastExit_, 2);
      EXPECT_EQ(business_->connectType(), 0);
    } else {
      EXPECT_FALSE(business_->HasActiveSession());
    }
    // Only the start ever reached the device.
    const auto requests = Lines("device-session request ", requestsBefore + 1);
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    EXPECT_EQ(requests.back(), "playback session -1");
  }
}

TEST_F(DeviceSessionTest, MultitransPlaybackIsAuthenticatedDescribedAndDelivered) {
  const std::string scenario =
      R"({"mode":"device-session","version":4,"auth":"digest","realm":"zel","nonce":"9f2c41","qop":"auth",)"
      R"("user":"admin","password":"pw","media":")" +
      mediaFile().string() + R"("})";
  // The device says how many frame bytes it sends per channel before it
  // sends them; the client then waits for those, the 8-byte marker and the
  // 18-byte description.
  const auto expected = [&] {
    int total = 0;
    const auto lines = Lines("device-session rtp channel ", 0);
    if (lines.size() < 2) return 1 << 30;
    for (const auto& line : lines) total += std::stoi(line.substr(line.find(" bytes ") + 7));
    return total + 8 + 18;
  };
  const std::string bytes = Play("2.0", scenario, expected);
  ASSERT_EQ(static_cast<int>(bytes.size()), expected()) << ::testing::PrintToString(Lines("device-session "));

  EXPECT_EQ(Lines("device-session handshake ").at(0),
            hexOf("MULTITRANS rtsp://127.0.0.1/multitrans RTSP/1.0\r\nCSeq: 1\r\nX-Handshake: unused debug\r\n"
                  "X-Client-Model: ZelClient\r\nX-Client-UUID: 1f0c8a52-5b3e-4d1c-9a8e-2b7d4e6f1a90\r\n\r\n"));
  EXPECT_EQ(Lines("device-session auth ").at(0), "ok digest");
  const auto commands = Lines("device-session command ");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0], R"(OK {"params":{"method":"get","playback":{"channels":[1],"client_id":8,"scale":"",)"
                         R"("start_time":"0","type":0}},"seq":0,"type":"request"})");
  EXPECT_EQ(Lines("device-session start playback seq 0").size(), 1u);

  LinkerStream stream = splitLinker(bytes);
  EXPECT_TRUE(stream.rest.empty());
  // The stream marker of the answered start comes first, then the
  // description: channel 1, audio and video, video on id 2 as H.264, audio
  // on id 3 as AAC at index 8 (16 kHz), 16 bits, mono, with the fmtp's
  // 13/3/3 sizes and profile 2.
  ASSERT_EQ(stream.records.size(), 3u);
  ASSERT_EQ(bytes.substr(0, 26), stream.records[0] + stream.records[1] + stream.records[2]);
  EXPECT_EQ(hexOf(stream.records[0] + stream.records[1]), "40030000401f0000");
  EXPECT_EQ(hexOf(stream.records[2]), "4000000e000103026403c80810010d030302");
  ASSERT_EQ(stream.frames.size(), 2u);
  for (const auto& line : Lines("device-session rtp channel ", 2)) {
    const int channel = std::stoi(line);
    std::string all;
    for (const auto& packet : stream.frames[channel]) all += packet;
    EXPECT_EQ(line.substr(line.find(" frames ") + 8, line.find(" bytes ") - line.find(" frames ") - 8),
              std::to_string(stream.frames[channel].size()));
    EXPECT_EQ(line.substr(line.find(" sha256 ") + 8), test::sha256Hex(all)) << line;
  }
  const std::string video = ProbeBytes(annexB(stream.frames[2]), "multitrans_video.h264");
  const std::string audio = ProbeBytes(adts(stream.frames[3]), "multitrans_audio.aac");
  EXPECT_EQ(video, "h264\n");
  EXPECT_EQ(audio, "aac,16000\n");
  for (const auto& line : Lines("device-session ")) {
    if (line.rfind("handshake ", 0) != 0) std::printf("device: %s\n", line.c_str());
  }
  std::printf("multitrans: %zu video and %zu audio frames after the description; ffprobe: %s / %s\n",
              stream.frames[2].size(), stream.frames[3].size(), video.substr(0, video.size() - 1).c_str(),
              audio.substr(0, audio.size() - 1).c_str());
}

}  // namespace
}  // namespace vmedia::transport
