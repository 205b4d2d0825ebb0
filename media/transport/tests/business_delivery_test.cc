// A business on the pipe-manager fake with a recording framing: the
// framing's reports are made by calling the listener operations as a
// framing does, so delivery, flow control and pipe life are checked without
// the byte framing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "media/transport/net_device_business.h"
#include "media/transport/stream_request_fields.h"
#include "media/transport/tests/transport_doubles.h"
#include "net/npm/p2p_records.h"
#include "tests/support/fake_pipe_manager.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

using test::makeParam;
using vutil::container::SystemBuffer;

std::shared_ptr<SystemBuffer> ring(int size) {
  auto buffer = std::make_shared<SystemBuffer>();
  buffer->Allocate(size);
  return buffer;
}

using Client = test::LinkerClient;

class BusinessDeliveryTest : public ::testing::Test {
 protected:
  void Make(SessionParam param) {
    param_ = param;
    business_ = std::make_shared<NetDeviceBusiness>(&fake_, param_, 0, test::recordingFraming(framing_));
  }
  // A playback of channel 1 with a client id the start request can carry.
  void MakePlayback() {
    auto param = makeParam("devA", kSessionPlayback, "1.5", 2, {1});
    fields::clientId(*param.args) = "3";
    Make(param);
  }
  void Start(Client& client, int32_t slot = -1) {
    ASSERT_EQ(business_->StartSession(param_, client.linker, slot, nullptr, 0), 0);
  }
  // The pipe manager's thread reports the pipe; the next step adopts it.
  void Build(int32_t kind, int32_t code = 0) {
    vnet::npm::PipeResult result = test::builtPipe(kind);
    result.iRet = code;
    if (code == 0) {
      result.connection = recv_;
      result.companion = send_;
    }
    fake_.FireResult(business_->pipeId(), result);
    Settle();
  }
  void Break(int32_t code) {
    vnet::npm::PipeBrokenInfo info;
    info.pipeId = business_->pipeId();
    info.iRet = code;
    info.kind = business_->connectType();
    fake_.FireBroken(business_->pipeId(), info);
    Settle();
  }
  void Settle() {
    fake_.Flush();
    business_->Step();
  }
  // The device answers the oldest request.
  void Answer(int seq, const std::string& params) {
    business_->OnCommandData(-1, R"({"type":"response","seq":)" + std::to_string(seq) + R"(,"params":)" + params + "}");
  }
  // A live view of channel 1 for client, over a built pipe, whose start the
  // device answered with sessionId.
  void StartPreview(Client& client, int32_t sessionId) {
    Make(makeParam("devA", kSessionPreview, "1.5", 2, {1}));
    Start(client);
    Build(2);
    Answer(0, R"({"error_code":0,"session_id":")" + std::to_string(sessionId) + R"("})");
  }
  int Deliver(int32_t sessionId, const std::string& bytes) {
    auto taken = business_->OnSessionData(sessionId, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<int32_t>(bytes.size()), kParserReserve);
    return taken.ok() ? taken.value() : taken.error();
  }
  std::vector<std::string> Acks() const {
    std::vector<std::string> acks;
    for (const auto& c : framing_->commands) {
      if (c.find("stream_sequence") != std::string::npos) acks.push_back(c);
    }
    return acks;
  }

  zeltest::FakePipeManager fake_;
  std::shared_ptr<test::FramingLog> framing_ = std::make_shared<test::FramingLog>();
  std::shared_ptr<SystemBuffer> recv_ = ring(65536);
  std::shared_ptr<SystemBuffer> send_ = ring(65536);
  SessionParam param_;
  std::shared_ptr<NetDeviceBusiness> business_;
};

TEST_F(BusinessDeliveryTest, AdoptedPipeStartsTheSessionAndTwoClientsShareTheStream) {
  auto param = makeParam("devA", kSessionPlayback, "1.5", 2, {1});
  fields::clientId(*param.args) = "3";
  Make(param);
  Client a(4096);
  Client b(3072);  // the fuller one
  Start(a);
  Start(b, 0);
  Build(2);
  ASSERT_EQ(framing_->made.size(), 1u);
  EXPECT_EQ(framing_->made[0].versionCode, 3);
  ASSERT_EQ(framing_->commands.size(), 1u);
  EXPECT_EQ(framing_->commands[0],
            R"({"params":{"method":"get","playback":{"channels":[1],"client_id":3,"scale":"","start_time":"0",)"
            R"("type":0}},"seq":0,"type":"request"})");
  EXPECT_EQ(a.Count(kInfoConnectType), 1);

  Answer(0, R"({"error_code":0,"session_id":"17"})");
  auto session = business_->SessionAt(0);
  ASSERT_EQ(session->deviceSessionId(), 17);
  EXPECT_EQ(session->state(), kStateRunning);

  const std::string media(5000, 'm');
  // b has 3071 free, minus the records' reserve: 2047 bytes to each.
  EXPECT_EQ(Deliver(17, media), 2047);
  EXPECT_EQ(a.Bytes(), b.Bytes());
  EXPECT_EQ(a.Count(kInfoFirstData) + b.Count(kInfoFirstData), 1);
  EXPECT_EQ(Deliver(17, media), -2);    // full: the framing keeps the bytes
  EXPECT_EQ(Deliver(99, media), 5000);  // nobody's bytes are dropped
  EXPECT_EQ(a.linker->dataBuffer->Size(), 2047);

  b.linker->dataBuffer->Consume(1000);  // a reader drains
  EXPECT_EQ(Deliver(17, media), 1000);
  EXPECT_EQ(a.Count(kInfoFirstData) + b.Count(kInfoFirstData), 1);
}

// A start answer that arrives after its session ended and its slot went to
// a new session is not the new session's: a refusal must not finish it and
// it keeps waiting for its own answer.
TEST_F(BusinessDeliveryTest, ALateAnswerForAReusedSlotLeavesTheNewSessionAlone) {
  MakePlayback();
  Client a(4096);
  Start(a);
  Build(2);
  ASSERT_EQ(framing_->commands.size(), 1u);  // a's start, seq 0
  business_->OnError(-1, vutil::kErrStreamUnparsable);
  EXPECT_EQ(a.finishes, std::vector<int32_t>{vutil::kErrStreamUnparsable});

  Client b(4096);
  Start(b);
  auto session = business_->SessionAt(0);
  ASSERT_TRUE(session->active());            // the same slot, now b's
  ASSERT_EQ(framing_->commands.size(), 2u);  // b's start, seq 1
  EXPECT_EQ(session->state(), kStateStartSent);

  Answer(0, R"({"error_code":-52410})");
  EXPECT_TRUE(b.finishes.empty());
  EXPECT_EQ(session->state(), kStateStartSent);
  EXPECT_EQ(session->deviceSessionId(), -1);
  Answer(1, R"({"error_code":0,"session_id":"18"})");
  EXPECT_EQ(session->deviceSessionId(), 18);
  EXPECT_EQ(session->state(), kStateRunning);
  EXPECT_TRUE(b.finishes.empty());
}

// Pause stops reading the pipe without telling the device, resume reads
// again; a seek empties the clients and drops what the device sends until
// it answers; a faster speed with full clients waits longer on the pipe.
TEST_F(BusinessDeliveryTest, PauseResumeSeekAndSpeed) {
  MakePlayback();
  Client a(4096);
  Start(a);
  Build(2);
  Answer(0, R"({"error_code":0,"session_id":"5"})");
  auto session = business_->SessionAt(0);
  auto lastTimeout = [&] { return fake_.CallsOf("UpdateRecvTimeout").back().value; };

  business_->Pause(0, a.linker->id);
  EXPECT_EQ(session->state(), kStatePaused);
  EXPECT_EQ(lastTimeout(), -1);
  const int readsBefore = framing_->processed;
  Settle();
  EXPECT_EQ(framing_->processed, readsBefore);  // every session paused: the pipe is not read
  EXPECT_EQ(framing_->commands.size(), 1u);     // and the device hears nothing
  business_->Resume(0, a.linker->id);
  EXPECT_EQ(session->state(), kStateRunning);
  EXPECT_EQ(lastTimeout(), 10000);
  Settle();
  EXPECT_GT(framing_->processed, readsBefore);

  ASSERT_EQ(Deliver(5, "old"), 3);
  PlayOptions seek;
  seek.startTime = 60000;
  business_->ChangePlayOption(0, a.linker->id, seek);
  EXPECT_EQ(a.linker->dataBuffer->Size(), 0);  // flushed
  ASSERT_EQ(framing_->commands.size(), 2u);
  EXPECT_NE(framing_->commands[1].find(R"("play":)"), std::string::npos) << framing_->commands[1];
  EXPECT_EQ(Deliver(5, "gap"), 3);
  EXPECT_EQ(a.linker->dataBuffer->Size(), 0);  // before the answer: dropped
  Answer(1, R"({"error_code":0})");
  EXPECT_EQ(session->pendingPlays(), 0);
  EXPECT_EQ(Deliver(5, "new"), 3);
  EXPECT_EQ(a.Bytes(), "new");

  PlayOptions faster;
  faster.speedNumerator = 4;
  faster.speedDenominator = 1;
  business_->ChangePlayOption(0, a.linker->id, faster);
  Answer(2, R"({"error_code":0})");
  EXPECT_EQ(lastTimeout(), 10000);
  const std::string fill(8192, 'f');
  EXPECT_EQ(Deliver(5, fill), 4096 - 1024 - 1);
  EXPECT_EQ(Deliver(5, fill), -2);  // full
  EXPECT_EQ(lastTimeout(), 60000);
}

// A resolution change restarts a relay pipe and is asked of a P2P device
// by command, whose answer the session waits for; the same resolution
// changes nothing.
TEST_F(BusinessDeliveryTest, ResolutionChangeRestartsARelayPipeOrAsksTheDevice) {
  for (int32_t kind : {1, 2}) {
    SCOPED_TRACE(kind);
    framing_->commands.clear();
    auto param = makeParam("devA", kSessionPreview, "1.5", 2, {1});
    Make(param);
    Client a(4096);
    Start(a);
    Build(kind);
    Answer(0, R"({"error_code":0,"session_id":"5"})");
    const size_t requests = fake_.CallsOf("Request").size();
    const size_t commands = framing_->commands.size();
    const int32_t current = fields::resolution(*business_->SessionAt(0)->param().args);
    business_->ChangeResolution(0, a.linker->id, current);
    EXPECT_EQ(framing_->commands.size(), commands);
    EXPECT_EQ(fake_.CallsOf("Request").size(), requests);

    const int32_t other = current == 2 ? 0 : 2;
    business_->ChangeResolution(0, a.linker->id, other);
    if (kind == 1) {
      EXPECT_EQ(fake_.CallsOf("Request").size(), requests + 1);  // a new pipe
      EXPECT_EQ(a.Count(kInfoResolution), 1);
      EXPECT_EQ(framing_->commands.size(), commands);
    } else {
      EXPECT_EQ(fake_.CallsOf("Request").size(), requests);
      ASSERT_EQ(framing_->commands.size(), commands + 1);
      EXPECT_NE(framing_->commands.back().find("change_resolutions"), std::string::npos) << framing_->commands.back();
      EXPECT_EQ(business_->SessionAt(0)->waitCmdSeq(), 1);
      EXPECT_EQ(a.Count(kInfoResolution), 0);
      Answer(1, R"({"error_code":0})");
      EXPECT_EQ(business_->SessionAt(0)->waitCmdSeq(), -1);
      EXPECT_EQ(a.Count(kInfoResolution), 1);
    }
    EXPECT_TRUE(a.finishes.empty());
  }
}

// A running or paused session is stopped by command: the client is done at
// once, the device's answer frees the slot and ends the stream.
TEST_F(BusinessDeliveryTest, StopWhileRunningOrPausedWaitsForTheDevice) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    framing_->commands.clear();
    framing_->ends = 0;
    MakePlayback();
    Client a(4096);
    Start(a);
    Build(2);
    Answer(0, R"({"error_code":0,"session_id":"5"})");
    auto session = business_->SessionAt(0);
    if (paused) business_->Pause(0, a.linker->id);
    EXPECT_EQ(session->state(), paused ? kStatePaused : kStateRunning);
    business_->StopSession(0, a.linker->id, 0);
    EXPECT_EQ(a.finishes, std::vector<int32_t>{0});
    EXPECT_EQ(session->state(), kStateStopSent);
    EXPECT_TRUE(session->active());
    ASSERT_EQ(framing_->commands.size(), 2u);
    EXPECT_NE(framing_->commands[1].find(R"("stop":)"), std::string::npos) << framing_->commands[1];
    EXPECT_EQ(framing_->ends, 0);
    Answer(1, R"({"error_code":0})");
    EXPECT_FALSE(session->active());
    EXPECT_EQ(framing_->ends, 1);
  }
}

// On a MULTITRANS stream the answers to channel changes renew the clients'
// stream description (record type 0) or announce the removed channels
// (type 2).
TEST_F(BusinessDeliveryTest, ChannelChangesOnMultitransWriteTheirRecords) {
  Make(makeParam("devA", kSessionPreview, "2.0", 2, {1}));
  Client a(8192);
  Start(a);
  Build(1);
  const std::string one =
      R"("av_config":[{"channel":1,"video_codec":"H264"}],"interleaved":[{"channel":1,"interleaved_id":"2-3"}])";
  Answer(0, R"({"error_code":0,"session_id":"5",)" + one + "}");
  ASSERT_EQ(business_->SessionAt(0)->state(), kStateRunning);
  business_->ChangeChannel(0, a.linker->id, {2}, {});
  ASSERT_EQ(framing_->commands.size(), 2u);
  Answer(1, R"({"error_code":0,"av_config":[{"channel":1,"video_codec":"H264"},{"channel":2,"video_codec":"H264"}],)"
            R"("interleaved":[{"channel":1,"interleaved_id":"2-3"},{"channel":2,"interleaved_id":"4-5"}]})");
  business_->ChangeChannel(0, a.linker->id, {}, {1});
  ASSERT_EQ(framing_->commands.size(), 3u);
  Answer(2, R"({"error_code":0})");
  EXPECT_EQ(fields::channels(*business_->SessionAt(0)->param().args), std::vector<int32_t>{2});

  const std::string bytes = a.Bytes();
  std::vector<int> types;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    ASSERT_EQ(bytes[at], 0x40) << at;
    types.push_back(bytes[at + 1]);
    at += 4 + (static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
  }
  EXPECT_EQ(types, (std::vector<int>{0, 0, 2}));
  EXPECT_TRUE(a.finishes.empty());
}

TEST_F(BusinessDeliveryTest, AcknowledgementsAtHalfTheWindowAndAfterAWindowChange) {
  auto param = makeParam("devA", kSessionPlayback, "1.5", 2, {1});
  fields::clientId(*param.args) = "3";
  Make(param);
  Client a(65536);
  Start(a);
  Build(2);
  Answer(0, R"({"error_code":0,"session_id":"4"})");
  EXPECT_EQ(business_->SessionAt(0)->window(), 50);

  std::vector<int64_t> ackedAt;
  for (int64_t seq = 1; seq <= 100; ++seq) {
    const size_t before = Acks().size();
    business_->OnDataSequence(4, seq);
    if (Acks().size() > before) ackedAt.push_back(seq);
  }
  EXPECT_EQ(ackedAt, std::vector<int64_t>({25, 50, 75, 100}));
  EXPECT_EQ(Acks()[0], R"({"params":{"event_type":"stream_sequence"},"type":"notification"})");

  business_->OnDataWindowSize(4, 10);  // next due at 10 - 5
  ackedAt.clear();
  for (int64_t seq = 1; seq <= 20; ++seq) {
    const size_t before = Acks().size();
    business_->OnDataSequence(4, seq);
    if (Acks().size() > before) ackedAt.push_back(seq);
  }
  EXPECT_EQ(ackedAt, std::vector<int64_t>({5, 10, 15, 20}));
}

TEST_F(BusinessDeliveryTest, WaitsAndSeeksHoldStreamBytesBackButNotRecords) {
  Client a(8192);
  StartPreview(a, 5);
  auto session = business_->SessionAt(0);

  struct Case {
    int32_t waitSeq;
    int32_t pendingPlays;
    bool delivered;
  };
  for (const Case& c : {Case{0, 0, false}, Case{7, 0, false}, Case{-1, 1, false}, Case{-1, 0, true}}) {
    SCOPED_TRACE(c.waitSeq);
    a.linker->dataBuffer->Reset();
    session->set_waitCmdSeq(c.waitSeq);
    session->set_pendingPlays(c.pendingPlays);
    EXPECT_EQ(Deliver(5, "abc"), 3);
    EXPECT_EQ(a.linker->dataBuffer->Size(), c.delivered ? 3 : 0);
  }
  // In-band records still reach a client whose seek is pending.
  a.linker->dataBuffer->Reset();
  session->set_pendingPlays(1);
  const uint8_t record[4] = {0x40, 3, 0, 0};
  EXPECT_EQ(business_->SendToSession(5, record, 4, true), 4);
  EXPECT_EQ(a.linker->dataBuffer->Size(), 4);
}

TEST(StreamDescriptionTest, EntriesAndTheCutAtAWholeEntry) {
  NetDeviceSession session(0);
  auto linker = std::make_shared<SessionLinker>();
  linker->id = 1;
  linker->dataBuffer = ring(8192);
  session.AddLinker(linker);
  auto bytes = [&] {
    std::vector<uint8_t> out(static_cast<size_t>(linker->dataBuffer->Size()));
    if (!out.empty()) linker->dataBuffer->Peek(0, static_cast<int>(out.size()), out.data());
    linker->dataBuffer->Reset();
    return out;
  };
  session.WriteStreamDescription(-1, false);
  EXPECT_TRUE(bytes().empty());  // no channel descriptions: no record

  AvConfig video;
  video.channel = 3;
  video.videoCodec = kCodecH264;
  session.channelDescriptions() = {video};
  session.interleavedIds() = {{3, 2, 3}};
  session.WriteStreamDescription(-1, false);
  EXPECT_EQ(bytes(), std::vector<uint8_t>({0x40, 0, 0, 5, 0, 3, 2, 2, 100}));

  AvConfig both = video;
  both.channel = 0x1234;
  both.audioCodec = kCodecAac;
  both.samplingRateIndex = 8;
  both.audioBitWidth = 16;
  both.aacProfile = 2;
  session.channelDescriptions() = {both};
  session.interleavedIds().clear();
  session.WriteStreamDescription(1, true);
  EXPECT_EQ(bytes(), std::vector<uint8_t>({0x40, 1, 0, 14, 0x12, 0x34, 3, 0, 100, 0, 200, 8, 16, 1, 13, 3, 3, 2}));

  // 100 channels of 14 bytes do not fit 1020: the record ends after 72.
  session.channelDescriptions().assign(100, both);
  session.WriteStreamDescription(-1, false);
  const auto cut = bytes();
  ASSERT_EQ(cut.size(), 4u + 72 * 14);
  EXPECT_EQ((cut[2] << 8) | cut[3], 72 * 14);

  session.channelDescriptions() = {video, both};
  session.interleavedIds() = {{3, 2, 3}};
  session.WriteChannelRemoval({3});
  EXPECT_EQ(bytes(), std::vector<uint8_t>({0x40, 2, 0, 3, 0, 1, 3}));
  ASSERT_EQ(session.channelDescriptions().size(), 1u);
  EXPECT_EQ(session.channelDescriptions()[0].channel, 0x1234);
  EXPECT_TRUE(session.interleavedIds().empty());
}

// Over relay: a command-based P2P stream that times out moves to relay
// instead (BusinessSwitchingTest).
TEST_F(BusinessDeliveryTest, ThreeBreaksRestartTheFourthFinishesAndDataRenewsTheBudget) {
  Make(makeParam("devA", kSessionPreview, "1.5", 1, {1}));
  Client a(8192);
  Start(a);
  Build(1);
  Answer(0, R"({"error_code":0,"session_id":"5"})");
  for (int i = 0; i < 3; ++i) {
    Break(vutil::kErrTimedOut);
    ASSERT_TRUE(a.finishes.empty()) << i;
    EXPECT_EQ(business_->restartsLeft(), 2 - i);
    Build(1);
    Answer(0, R"({"error_code":0,"session_id":"5"})");  // a new pipe's codec counts from 0
  }
  EXPECT_EQ(fake_.CallsOf("Request").size(), 4u);
  EXPECT_EQ(fake_.CallsOf("ClosePipe").size(), 3u);
  EXPECT_EQ(business_->restartCount(), 3);
  EXPECT_EQ(a.Count(kInfoConnectStatus), 3);  // status 2 for each restart

  EXPECT_EQ(Deliver(5, "x"), 1);  // data renews the budget and reports the reconnection
  EXPECT_EQ(business_->restartsLeft(), 3);
  EXPECT_EQ(a.Count(kInfoConnectStatus), 4);
  for (int i = 0; i < 3; ++i) {
    Break(vutil::kErrTimedOut);
    Build(1);
    Answer(0, R"({"error_code":0,"session_id":"5"})");
  }
  ASSERT_TRUE(a.finishes.empty());
  Break(vutil::kErrTimedOut);
  EXPECT_EQ(a.finishes, std::vector<int32_t>({vutil::kErrDeviceResponseTimeout}));
  EXPECT_EQ(business_->exitCode(), -2);
}

TEST_F(BusinessDeliveryTest, BuildFailuresMapRetryOrWait) {
  struct Case {
    const char* name;
    int32_t tryType;
    int32_t kind;
    int32_t code;
    std::vector<int32_t> finishes;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"P2P failure while relay is outstanding is ignored", 3, 2, vutil::kErrConnectFailed, {}, 1},
      {"timed-out build is retried", 2, 0, vutil::kErrP2PConnectTimeout, {}, 2},
      {"failure passes its code", 2, 0, -600299, {-600299}, 1},
      {"credentials refused", 2, 0, -600213, {vutil::kErrStreamAuthFailed}, 1},
      {"HTTP status through the table", 2, 0, 401, {vutil::kErrStreamUnauthorized}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framing_->commands.clear();
    zeltest::FakePipeManager fake;
    auto business = std::make_shared<NetDeviceBusiness>(&fake, makeParam("devA", kSessionPreview, "1.5", c.tryType), 0,
                                                        test::recordingFraming(framing_));
    Client a(4096);
    ASSERT_EQ(business->StartSession(makeParam("devA", kSessionPreview, "1.5", c.tryType), a.linker, -1, nullptr, 0),
              0);
    vnet::npm::PipeResult failed;
    failed.iRet = c.code;
    failed.source = c.kind;
    failed.detail = 0;
    fake.FireResult(business->pipeId(), failed);
    fake.Flush();
    business->Step();
    EXPECT_EQ(a.finishes, c.finishes);
    EXPECT_EQ(fake.CallsOf("Request").size(), c.requests);
  }
}

TEST_F(BusinessDeliveryTest, RefusedPlaybackRetriesWithoutServiceLevel) {
  auto param = makeParam("devA", kSessionPlayback, "1.5", 1, {1});
  fields::serviceLevel(*param.args) = 4;
  Make(param);
  Client a(4096);
  Start(a);
  vnet::npm::PipeResult failed;
  failed.iRet = 433;  // the relay side's refusal of the privileged service
  failed.source = 1;
  fake_.FireResult(business_->pipeId(), failed);
  Settle();
  EXPECT_EQ(a.Count(kInfoPlaybackRefused), 1);
  EXPECT_TRUE(business_->noVipRetry());
  EXPECT_TRUE(a.finishes.empty());
  EXPECT_EQ(fake_.CallsOf("Request").size(), 2u);
  EXPECT_EQ(fields::serviceLevel(*business_->SessionAt(0)->param().args), -1);
}

TEST_F(BusinessDeliveryTest, RestartAfterP2PAsksForP2POnlyAndPausedPlaybackIsNotRebuilt) {
  auto param = makeParam("devA", kSessionPlayback, "0.9", 3, {1});  // HTTP device, relay and P2P
  Make(param);
  Client a(4096);
  Start(a);
  Build(2);
  EXPECT_EQ(business_->SessionAt(0)->deviceSessionId(), 2147483646);
  Break(-600299);
  ASSERT_EQ(fake_.CallsOf("Request").size(), 2u);
  EXPECT_EQ(fake_.CallsOf("Request")[1].value, 2);

  Build(2);
  business_->Pause(0, -1);
  Break(-600299);
  EXPECT_EQ(a.finishes, std::vector<int32_t>({vutil::kErrPausedPlaybackBroken}));
}

TEST_F(BusinessDeliveryTest, DownloadKeepsTheMasterAwakeOnlyWhileAClientHasRoom) {
  auto param = makeParam("devA", kSessionDownload, "1.5", 2, {1});
  fields::clientId(*param.args) = "1";
  Make(param);
  Client a(2048);
  Start(a);
  recv_ = ring(1000);
  Build(2);
  Answer(0, R"({"error_code":0,"session_id":"6"})");
  const std::string pending(600, 'p');  // more than half the pipe's ring
  ASSERT_FALSE(recv_->Write(pending.data(), 600));
  business_->Step();                  // offered to the framing, which kept them
  EXPECT_FALSE(business_->IsIdle());  // the client can take more: keep reading
  ASSERT_EQ(Deliver(6, std::string(1023, 'd')), 1023);
  EXPECT_TRUE(business_->IsIdle());  // every client full: sleep until a reader frees room
  a.linker->dataBuffer->Consume(100);
  EXPECT_FALSE(business_->IsIdle());
}

// The pipe's thread posts the master's semaphore after each write, but a
// post that comes while the master steps is lost: the business must not
// call itself idle over bytes no step has offered the framing, or a
// device's first part waits for the next one (a quarter second at a live
// device's pace).
TEST_F(BusinessDeliveryTest, BytesNoStepHasOfferedKeepTheMasterAwake) {
  Client a(4096);
  StartPreview(a, 6);
  business_->Step();
  ASSERT_TRUE(business_->IsIdle());

  const std::string part(300, 'p');
  ASSERT_FALSE(recv_->Write(part.data(), 300));
  EXPECT_FALSE(business_->IsIdle());
  const int offered = framing_->processed;
  business_->Step();
  EXPECT_EQ(framing_->processed, offered + 1);
  // The framing kept them (half a part): more bytes, not more steps, are
  // what it waits for.
  EXPECT_TRUE(business_->IsIdle());

  // Nobody reads a paused stream: its bytes wait without waking anyone.
  business_->Pause(0, -1);
  business_->Step();
  ASSERT_FALSE(recv_->Write(part.data(), 300));
  EXPECT_TRUE(business_->IsIdle());
}

TEST_F(BusinessDeliveryTest, EveryPipeEventArrivesWhenTheQueueIsFull) {
  Make(makeParam("devA", kSessionPreview, "2.0", 16, {1}));
  Client a(4096);
  Start(a);
  zeltest::LogCapture log;
  for (int i = 0; i < 100; ++i) {
    vnet::npm::PipeAdditionalInfos infos;
    infos.kind = 16;
    infos.text1 = "rtsp://127.0.0.1:8554/s" + std::to_string(i) + ".sdp";
    infos.text2 = "mediaServer";
    fake_.FireAdditionalInfos(business_->pipeId(), infos);
  }
  fake_.Flush();  // 64 fit the queue, the rest wait beside it
  EXPECT_FALSE(business_->IsIdle());
  business_->Step();
  EXPECT_EQ(log.Count("private pipe detect succeed: serverType: mediaServer"), 100);
  EXPECT_EQ(log.Count("kept for the next step"), 36);
  EXPECT_EQ(business_->rtspSessionId(), "s63");  // those beside the queue ran first
  EXPECT_TRUE(business_->IsIdle());
}

TEST_F(BusinessDeliveryTest, PrivateServerDetection) {
  Make(makeParam("devA", kSessionPreview, "2.0", 16, {1}));
  Client a(4096);
  Start(a);
  zeltest::LogCapture log;
  auto detect = [&](const std::string& url, const std::string& type) {
    vnet::npm::PipeAdditionalInfos infos;
    infos.kind = 16;
    infos.text1 = url;
    infos.text2 = type;
    fake_.FireAdditionalInfos(business_->pipeId(), infos);
    Settle();
  };
  detect("rtsp://127.0.0.1:8554/live7.sdp", "mediaServer");
  EXPECT_EQ(business_->rtspUrl(), "rtsp://127.0.0.1:8554/live7.sdp");
  EXPECT_EQ(business_->rtspSessionId(), "live7");

  detect("rtsp://127.0.0.1/live", "mediaServer");  // no "." after the path
  EXPECT_EQ(business_->rtspUrl(), "");
  EXPECT_EQ(business_->rtspSessionId(), "");
  EXPECT_EQ(log.Count("parse rtspUrl fail"), 1);

  detect("rtsp://admin:s3cret@127.0.0.1:554/ch1", "device");
  EXPECT_EQ(business_->rtspUrl(), "rtsp://admin:s3cret@127.0.0.1:554/ch1");
  auto& dev = *business_->SessionAt(0)->param().devParam;
  EXPECT_EQ(fields::userName(dev), "admin");
  EXPECT_EQ(fields::password(dev), "s3cret");
  EXPECT_EQ(log.Count("RTSPUrl: rtsp://admin:***@127.0.0.1:554/ch1"), 1);
  EXPECT_EQ(log.Count("s3cret"), 0);
  EXPECT_EQ(business_->ApplyUrlCredentials("rtsp://nopass@host/x"), -1);

  detect("rtsp://127.0.0.1/x.sdp", "vms");
  EXPECT_EQ(business_->rtspUrl(), "");
  EXPECT_EQ(log.Count("unknown serverType: vms"), 1);
}

TEST_F(BusinessDeliveryTest, ContentTypeBoundaryAndKeyExchange) {
  Make(makeParam("devA", kSessionPreview, "1.5", 1, {1}));
  Client a(4096);
  Start(a);
  Build(1);
  zeltest::LogCapture log;
  vnet::npm::PipeAdditionalInfos infos;
  infos.pipeId = business_->pipeId();
  infos.kind = 1;
  infos.headers = {{"Content-Type", "multipart/mixed"}, {"Key-Exchange", "nonce=\"abc\""}};
  fake_.FireAdditionalInfos(business_->pipeId(), infos);
  Settle();
  EXPECT_EQ(log.Count("Content-Type without boundary, boundary kept"), 1);
  std::string user = "u";
  std::string password = "p";
  std::string key;
  business_->GetStreamCredentials(user, password, key);
  EXPECT_EQ(key, "nonce=\"abc\"");
  EXPECT_EQ(log.Count("nonce"), 0);
}

// Stopping an upload: at once, the device hears the stop (kind 6) or a
// stream_finish "interrupt" (other kinds), the client its finish and the
// stream ends; otherwise the stop goes out and what the client handed over
// is still sent.
TEST_F(BusinessDeliveryTest, StoppingAnUploadAtOnceOrAfterItsData) {
  struct Case {
    uint32_t kind;
    int32_t flag;
    const char* told;  // in the last command sent
    bool finished;
  };
  for (const Case& c :
       {Case{6, 1, R"("stop")", true}, Case{1, 1, R"("interrupt")", true}, Case{6, 0, R"("stop")", false}}) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.flag));
    auto param = makeParam("devU", kSessionUpload, "1.5", 2, {1});
    param.uploadKind = c.kind;
    param.uploadName = "greeting.aac";
    Make(param);
    framing_->commands.clear();
    framing_->ends = 0;
    Client a(4096);
    Start(a);
    Build(2);
    ASSERT_EQ(framing_->commands.size(), 1u);
    Answer(0, R"({"error_code":0,"session_id":"17","id":"5"})");
    auto session = business_->SessionAt(0);
    ASSERT_EQ(session->state(), kStateRunning);
    business_->StopSession(0, a.linker->id, c.flag);
    ASSERT_EQ(framing_->commands.size(), 2u);
    EXPECT_NE(framing_->commands[1].find(c.told), std::string::npos) << framing_->commands[1];
    EXPECT_EQ(session->state(), kStateStopSent);
    EXPECT_EQ(a.finishes, c.finished ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    EXPECT_EQ(framing_->ends, c.finished ? 1 : 0);
    EXPECT_EQ(session->LinkerCount(), c.finished ? 0 : 1);
  }
}

// A talk session's bytes leave a part at a time, each a talk part of the
// device's session, until the client's buffer is empty.
TEST_F(BusinessDeliveryTest, TalkBytesGoOutInParts) {
  auto param = makeParam("devA", kSessionTalk, "1.5", 2, {1});
  fields::clientId(*param.args) = "3";
  fields::talkMode(*param.args) = 0;
  Make(param);
  framing_->mediaChunk = 100;
  Client talk(4096);
  Start(talk);
  Build(2);
  Answer(0, R"({"error_code":0,"session_id":"17"})");
  Settle();
  const std::string bytes(1000, 'a');
  ASSERT_FALSE(talk.linker->dataBuffer->Write(bytes.data(), 1000));
  Settle();
  EXPECT_EQ(framing_->media, std::vector<std::string>(10, "audio/mp2t 0 17 100"));
  EXPECT_EQ(talk.linker->dataBuffer->Size(), 0);
}

}  // namespace
}  // namespace vmedia::transport
