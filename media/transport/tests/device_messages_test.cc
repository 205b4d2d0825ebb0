// Received messages: classification against the pending table, the readers
// of a response's params, and notifications.
#include "media/transport/device_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "media/transport/net_device_cmd_handler.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

// Stands in for the real delegate. One OnMessage call appends to all three vectors, so index i in
// each describes the same message; a test that clears some of them loses that pairing for the
// rest.
class ReceivingDelegate : public NetDeviceCmdHandler::Delegate {
 public:
  // Sends nothing and reports success with the text's length as the value.
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo&, const std::string& text) override {
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo& info, int32_t deviceSessionId, const Json& params) override {
    received.push_back(info);
    sessionIds.push_back(deviceSessionId);
    bodies.push_back(params);
    return answer;
  }
  // Handed back by OnMessage and expected as ParseMessage's own result. Keep it different from 0
  // and -1, the results the tests expect for a skipped and a malformed message, or a delivery
  // could not be told from those.
  int answer = 1;
  std::vector<CmdRequestInfo> received;
  std::vector<int32_t> sessionIds;
  std::vector<Json> bodies;
};

class ParseMessageTest : public ::testing::Test {
 protected:
  vutil::ManualClock clock_;
  // Built from clock_, so it has to be declared after it; members are destroyed in reverse order,
  // which ends the override while the clock still exists. codec_ depends on delegate_ in the same
  // way.
  vutil::ScopedClockOverride override_{clock_};
  ReceivingDelegate delegate_;
  NetDeviceCmdHandler codec_{&delegate_};
};

TEST_F(ParseMessageTest, MalformedMessagesRefusedWithoutTouchingTheTable) {
  // Gives the refused texts something to hit: several of them carry seq 0, so a reader that looked
  // up the table before checking the type would take this request, and the count of 1 at the end
  // would fail.
  ASSERT_TRUE(codec_.BuildStopRequest(0).ok());  // seq 0 pending
  struct Bad {
    const char* text;
    const char* log;
  };
  // The rows follow the order of the checks: an empty or unparsable document first, then type,
  // then seq, then params. "[1]" is not empty, so it gets past the first check and fails on the
  // type. A seq given as the string "0" is refused rather than converted.
  const std::vector<Bad> bad = {
      {"{}", "parse response error"},
      {"not json", "parse response error"},
      {"[]", "parse response error"},
      {"[1]", "parse req type error"},
      {R"({"seq":0,"params":{"a":1}})", "parse req type error"},
      {R"({"type":5,"seq":0})", "parse req type error"},
      {R"({"type":"response","params":{"a":1}})", "parse seq error"},
      {R"({"type":"response","seq":"0","params":{"a":1}})", "parse seq error"},
      {R"({"type":"notification","params":{}})", "parse params error"},
      {R"({"type":"notification","params":null})", "parse params error"},
      {R"({"type":"notification"})", "parse params error"},
  };
  zeltest::LogCapture log;
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    // Cleared for each text, so the count of 1 below belongs to this text alone.
    log.Clear();
    EXPECT_EQ(codec_.ParseMessage(3, b.text), -1);
    EXPECT_EQ(log.Count(b.log), 1);
  }
  EXPECT_EQ(codec_.PendingCount(), 1u);
  EXPECT_TRUE(delegate_.received.empty());
}

TEST_F(ParseMessageTest, OnlyTheOldestPendingRequestIsAnswered) {
  // The % sits outside quotes so that the test can insert any JSON number, including 5.0, as the
  // seq. The lambda works on a copy, which keeps the placeholder for the next call.
  const std::string ok = R"({"type":"response","seq":%,"params":{"error_code":0}})";
  auto response = [&](const std::string& seq) {
    std::string text = ok;
    return text.replace(text.find('%'), 1, seq);
  };
  // A well-formed response that nobody waits for gives 0, not the -1 of a malformed one.
  EXPECT_EQ(codec_.ParseMessage(1, response("5")), 0);  // empty table
  EXPECT_TRUE(delegate_.received.empty());

  // Moves the numbering on to 5, so that the seqs used below differ from the session indexes 4 and
  // 6 and a mix-up of the two would show.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(codec_.BuildStopRequest(0).ok());  // seqs 0..4, drained below
  for (int i = 0; i < 5; ++i) ASSERT_EQ(codec_.ParseMessage(1, response(std::to_string(i))), 1);
  delegate_.received.clear();
  delegate_.sessionIds.clear();
  ASSERT_TRUE(codec_.BuildStopRequest(4).ok());  // 5
  ASSERT_TRUE(codec_.BuildStopRequest(6).ok());  // 6

  clock_.AdvanceMs(15000);
  // 6 is pending, but 5 is older, so the response is skipped and both requests stay in the table.
  EXPECT_EQ(codec_.ParseMessage(1, response("6")), 0);
  EXPECT_EQ(codec_.LastPendingSeq(), 6);
  EXPECT_EQ(codec_.PendingCount(), 2u);

  // The first argument, 9 here, comes back as the device session id, while the session index 4
  // comes from the pending request.
  EXPECT_EQ(codec_.ParseMessage(9, response("5.0")), 1);  // 5.0 answers 5
  ASSERT_EQ(delegate_.received.size(), 1u);
  EXPECT_EQ(delegate_.received[0].seq, 5);
  EXPECT_EQ(delegate_.received[0].sessionIndex, 4);
  EXPECT_EQ(delegate_.sessionIds[0], 9);
  // The window restarts when a request becomes the oldest. Counted from its creation, 6 would have
  // 20000 - 15000 = 5000 ms left.
  EXPECT_EQ(codec_.TimeToDeadline(), 20000);  // 6 is oldest now, with a full window

  // A matching seq with unusable params has still taken its request.
  EXPECT_EQ(codec_.ParseMessage(1, R"({"type":"response","seq":6,"params":[]})"), -1);
  EXPECT_EQ(codec_.PendingCount(), 0u);
}

TEST_F(ParseMessageTest, NotificationReachesTheDelegateWithKind7) {
  // The table is empty here, so a notification needs no pending request to be delivered.
  EXPECT_EQ(codec_.ParseMessage(17, R"({"type":"notification","params":{"event_type":"stream_sequence"}})"), 1);
  ASSERT_EQ(delegate_.received.size(), 1u);
  EXPECT_EQ(delegate_.received[0].kind, kCmdNotification);
  // -1 marks a message that answers no request; real seqs start at 0.
  EXPECT_EQ(delegate_.received[0].seq, -1);
  EXPECT_EQ(delegate_.sessionIds[0], 17);
  NetDeviceCmdHandler orphan(nullptr);
  // The missing delegate is noticed before the text is looked at: with a delegate, the same "{}"
  // gives -1.
  EXPECT_EQ(orphan.ParseMessage(0, "{}"), -3);
}

TEST(ResponseReadersTest, ErrorCodeSessionIdAndIds) {
  struct Case {
    const char* params;
    int errorResult, sessionResult;
    int32_t code, sessionId;
  };
  // 99 and -1 are the values set before the calls, so seeing them in a row means the reader left
  // its output alone. A nonzero error_code gives -4 and still fills in the code. A session_id
  // string is read as far as its digits go, so " -8x" gives -8, while "x" has no digits and fails.
  const std::vector<Case> cases = {
      {R"({"error_code":0,"session_id":"17"})", 0, 0, 0, 17},
      {R"({"error_code":0,"session_id":17})", 0, 0, 0, -1},  // left as it was
      {R"({"error_code":0})", 0, 0, 0, -1},
      {R"({"error_code":0,"session_id":" -8x"})", 0, 0, 0, -8},
      {R"({"error_code":0,"session_id":"x"})", 0, -1, 0, -1},
      {R"({"error_code":-40101})", -4, -4, -40101, -1},
      {R"({"error_code":"0"})", -1, -1, 99, -1},
      {R"({"session_id":"3"})", -1, -1, 99, -1},
      {R"([1])", -1, -1, 99, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Json params = Json::parse(c.params);
    int32_t code = 99;
    EXPECT_EQ(ParseErrorCode(params, code), c.errorResult);
    // Reset so that the check on code below proves that ParseSessionId reads error_code itself.
    code = 99;
    int32_t sessionId = -1;
    EXPECT_EQ(ParseSessionId(params, code, sessionId), c.sessionResult);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(sessionId, c.sessionId);
  }
  int32_t id = -1;
  EXPECT_EQ(ParseId(Json::parse(R"({"id":"5"})"), id), 0);
  EXPECT_EQ(id, 5);
  // Both keys are present and pic_id wins: id becomes 6, not 1.
  EXPECT_EQ(ParsePicId(Json::parse(R"({"pic_id":"6","id":"1"})"), id), 0);
  EXPECT_EQ(id, 6);
  EXPECT_EQ(ParsePicId(Json::parse(R"({"pic_id":"six"})"), id), -1);
  EXPECT_EQ(ParseId(Json::parse(R"({"id":7})"), id), 0);
  // Still 6: the failed "six" wrote nothing, and the numeric 7 was passed over with result 0, as a
  // numeric session_id is. A result of 0 therefore does not prove that an id was read.
  EXPECT_EQ(id, 6);
}

TEST(ResponseReadersTest, AvConfigOfTheDevicesAnswer) {
  const Json params = Json::parse(R"({"av_config":[
      {"channel":1,"video_codec":"H265","audio_codec":"AAC","audio_sampling_rate":"16",
       "extra_data":{"audio_fmtp":"profile=2;size-length=13;"}},
      {"channel":2,"video_codec":"h264","audio_codec":"G711ulaw","audio_sampling_rate":"44.1",
       "audio_bitwidth":"16","audio_channels":"2","extra_data":{"audio_fmtp":"index-length=4;index-delta-length=5"}},
      {"channel":3,"video_codec":5,"audio_sampling_rate":"7"}]})");
  std::vector<AvConfig> list;
  ASSERT_EQ(ParseAvConfig(params, list), 0);
  ASSERT_EQ(list.size(), 3u);
  const auto& a = list[0];
  // Channel 1 gives no bit width, channel count or index lengths, so 0, 1, 3 and 3 are the
  // defaults. The rate "16" (kHz) becomes index 8, and 13 and 2 come from the fmtp.
  EXPECT_EQ(
      std::vector<int32_t>({a.channel, a.videoCodec, a.audioCodec, a.samplingRateIndex, a.audioBitWidth,
                            a.audioChannels, a.aacSizeLength, a.aacIndexLength, a.aacIndexDeltaLength, a.aacProfile}),
      std::vector<int32_t>({1, 101, 200, 8, 0, 1, 13, 3, 3, 2}));
  const auto& b = list[1];
  EXPECT_EQ(b.videoCodec, -1);  // names are case-sensitive
  EXPECT_EQ(b.audioCodec, 211);
  EXPECT_EQ(b.samplingRateIndex, 4);
  EXPECT_EQ(b.audioBitWidth, 16);
  EXPECT_EQ(b.audioChannels, 2);
  EXPECT_EQ(b.aacIndexLength, 4);
  EXPECT_EQ(b.aacIndexDeltaLength, 3);  // the item after the last ";" is not read
  EXPECT_EQ(list[2].videoCodec, -1);
  // "7" is a number without an index, so the entry stays with -1; text that is no number, such as
  // "fast" below, refuses the whole answer.
  EXPECT_EQ(list[2].samplingRateIndex, -1);

  struct Bad {
    const char* params;
    // Entries expected in the list after the refusal. The one being read when the error occurs is
    // not kept, even if its channel was already read.
    size_t kept;
    const char* log;
  };
  const std::vector<Bad> bad = {
      {R"({})", 0, "parse av_config error, params"},
      {R"({"av_config":{}})", 0, "type should be array"},
      {R"({"av_config":[{"channel":1},{"video_codec":"H264"}]})", 1, "parse channel error, params"},
      {R"({"av_config":[{"channel":"1"}]})", 0, "type should be interger"},
      {R"({"av_config":[{"channel":1,"audio_sampling_rate":"fast"}]})", 0, "Invalid audio_sampling_rate : fast"},
      {R"({"av_config":[{"channel":1,"audio_bitwidth":"w"}]})", 0, "Invalid audio_bitwidth : w"},
      {R"({"av_config":[{"channel":1,"audio_channels":""}]})", 0, "Invalid audio_channels : "},
      {R"({"av_config":[{"channel":1,"extra_data":{"audio_fmtp":"profile=x;"}}]})", 0,
       "Invalid audio_fmtp: profile=x;"},
  };
  zeltest::LogCapture log;
  for (const auto& c : bad) {
    SCOPED_TRACE(c.params);
    log.Clear();
    // Filled with five stale entries so that a list the reader failed to clear would show up in
    // the size check.
    list.assign(5, AvConfig());
    EXPECT_EQ(ParseAvConfig(Json::parse(c.params), list), -1);
    // The size is checked just for rows where av_config is an array; for a missing or wrongly
    // typed av_config the test leaves the list's content open.
    if (c.kept > 0 || std::string(c.params).find("av_config\":[") != std::string::npos) {
      EXPECT_EQ(list.size(), c.kept);
    }
    EXPECT_EQ(log.Count(c.log), 1);
  }
}

TEST(ResponseReadersTest, InterleavedIds) {
  std::vector<InterleavedInfo> list;
  ASSERT_EQ(ParseInterleaved(Json::parse(R"({"interleaved":[{"channel":0,"interleaved_id":"2-3"},
                                                             {"channel":1,"interleaved_id":"4"}]})"),
                             list),
            0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].firstId, 2);
  EXPECT_EQ(list[0].secondId, 3);
  EXPECT_EQ(list[1].firstId, 4);
  // An id without a dash serves as both first and second.
  EXPECT_EQ(list[1].secondId, 4);
  // An empty array is a success and drops the two entries of the previous call.
  EXPECT_EQ(ParseInterleaved(Json::parse(R"({"interleaved":[]})"), list), 0);
  EXPECT_TRUE(list.empty());

  struct Bad {
    const char* params;
    const char* log;
  };
  // "2-x" fails on the part after the dash and "x" on the first id, each with its own log text.
  const std::vector<Bad> bad = {
      {R"({"interleaved":[{"channel":0,"interleaved_id":"2-x"}]})", "get interleaveid failed 2-x"},
      {R"({"interleaved":[{"channel":0,"interleaved_id":"x"}]})", "Invalid interleavedId: x"},
      {R"({"interleaved":[{"channel":0,"interleaved_id":2}]})", "type should be string"},
      {R"({"interleaved":[{"channel":0}]})", "parse interleaved_id error"},
      {R"({"interleaved":[{"interleaved_id":"2"}]})", "parse channel error"},
      {R"({"interleaved":"2-3"})", "type should be array"},
  };
  zeltest::LogCapture log;
  for (const auto& c : bad) {
    SCOPED_TRACE(c.params);
    log.Clear();
    EXPECT_EQ(ParseInterleaved(Json::parse(c.params), list), -1);
    EXPECT_EQ(log.Count(c.log), 1);
  }
}

// Returns info even when parsing is expected to fail, so a caller can inspect what was read up to
// that point. It uses EXPECT because gtest's ASSERT macros need a function returning void.
NotificationInfo notification(const char* text, int expected) {
  NotificationInfo info;
  EXPECT_EQ(ParseNotification(Json::parse(text), info), expected) << text;
  return info;
}

TEST(NotificationTest, EventsAndTheirValues) {
  auto finish = notification(R"({"event_type":"stream_finish","reason":"channel_busy"})", 0);
  EXPECT_EQ(finish.eventType, 5);
  EXPECT_EQ(finish.finishReason, 11);
  EXPECT_TRUE(finish.channels.empty());
  // An unknown reason is no error; it falls back to 15.
  EXPECT_EQ(notification(R"({"event_type":"stream_finish","reason":"gone"})", 0).finishReason, 15);
  EXPECT_EQ(notification(R"({"event_type":"stream_status","status":"finished"})", 0).streamActive, 0);
  EXPECT_EQ(notification(R"({"event_type":"stream_status","status":"running"})", 0).streamActive, 1);
  EXPECT_EQ(notification(R"({"event_type":"internal_error","error_code":-7})", 0).errorCode, -7);
  // An unknown event type is accepted as 11 and its channels are still read, here from a bare
  // number.
  auto unknown = notification(R"({"event_type":"weather","channels":5})", 0);
  EXPECT_EQ(unknown.eventType, 11);
  ASSERT_EQ(unknown.channels.size(), 1u);
  EXPECT_EQ(unknown.channels[0].channel, 5);

  auto status =
      notification(R"({"event_type":"channel_stream_status","channels":[1,2],"status":["normal","offline"]})", 0);
  ASSERT_EQ(status.channels.size(), 2u);
  EXPECT_EQ(status.channels[0].status, 0);
  EXPECT_EQ(status.channels[1].status, 3);
  // One channel and one text: a single value counts as a one-element array.
  EXPECT_EQ(
      notification(R"({"event_type":"channel_stream_status","channels":4,"status":"no_data"})", 0).channels[0].status,
      1);

  // The audio array is one short, and channel 2 simply gets no audio. A status array that is too
  // short refuses the notification instead.
  auto preview = notification(
      R"({"event_type":"channel_preview_params","channels":[1,2],"resolutions":["QVGA","VGA"],"audio":["enable"]})", 0);
  EXPECT_EQ(preview.channels[0].resolution, 1);
  EXPECT_EQ(preview.channels[1].resolution, 0);
  EXPECT_TRUE(preview.channels[0].audioEnabled);
  EXPECT_FALSE(preview.channels[1].audioEnabled);

  auto lens = notification(R"({"event_type":"channel_lens_mask_info","channels":[1,2],"enabled":["on","off"]})", 0);
  EXPECT_TRUE(lens.channels[0].enabled);
  EXPECT_FALSE(lens.channels[1].enabled);

  // Counts and timestamp arrive as strings. The timestamp does not fit in 32 bits, so its field
  // has to be wider.
  auto flow = notification(R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":["12"],"out":["3"],)"
                           R"("timestamp":["1767225600000"]})",
                           0);
  EXPECT_EQ(flow.channels[0].inCount, 12);
  EXPECT_EQ(flow.channels[0].outCount, 3);
  EXPECT_EQ(flow.channels[0].timestamp, 1767225600000);

  // Here the state comes under the event's own name as a single value and applies to both
  // channels. Without a direction the field is 0.
  auto idle =
      notification(R"({"event_type":"channel_motor_status","channels":[1,2],"channel_motor_status":"idle"})", 0);
  EXPECT_EQ(idle.channels[0].motorStatus, 1);
  EXPECT_EQ(idle.channels[1].motorStatus, 1);
  EXPECT_EQ(idle.channels[1].direction, 0);
  auto moving = notification(
      R"({"event_type":"channel_motor_status","channels":[1],"status":["moving"],"direction":["left"]})", 0);
  EXPECT_EQ(moving.channels[0].motorStatus, 0);
  EXPECT_EQ(moving.channels[0].direction, 2);

  // total_num sets how many regions are read, and region i takes element i of each array.
  // Timestamps are strings, the coordinates numbers.
  auto regions = notification(R"({"event_type":"detection_region","channel":2,"total_num":1,"type":[3],)"
                              R"("timestamp":["99"],"x":[1],"y":[2],"width":[30],"height":[40]})",
                              0);
  EXPECT_EQ(regions.detectionChannel, 2);
  ASSERT_EQ(regions.regions.size(), 1u);
  EXPECT_EQ(regions.regions[0].width, 30);
  EXPECT_EQ(regions.regions[0].timestamp, 99);
  // With a total of 0 the arrays may be missing altogether.
  EXPECT_TRUE(notification(R"({"event_type":"detection_region","channel":2,"total_num":0})", 0).regions.empty());
}

TEST(NotificationTest, ShortArraysAndWrongTypesRefuse) {
  // Some rows differ from accepted ones by a detail: a motor direction may be absent, but one
  // direction for two channels is refused, and so is a region timestamp given as a number.
  const std::vector<const char*> bad = {
      R"({"channels":[1]})",
      R"({"event_type":5})",
      R"({"event_type":"stream_finish"})",
      R"({"event_type":"stream_finish","reason":3})",
      R"({"event_type":"stream_status"})",
      R"({"event_type":"internal_error","error_code":"1"})",
      R"({"event_type":"channel_stream_status","channels":[1,"2"],"status":["normal","normal"]})",
      R"({"event_type":"channel_stream_status","channels":[1,2],"status":["normal"]})",
      R"({"event_type":"channel_stream_status","channels":[1],"status":[7]})",
      R"({"event_type":"channel_stream_status","channels":[1],"status":{"a":"normal"}})",
      R"({"event_type":"channel_stream_status","channels":[1]})",
      R"({"event_type":"channel_preview_params","channels":[1],"resolutions":["HD"],"audio":[1]})",
      R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":["x"],"out":["3"],"timestamp":["1"]})",
      R"({"event_type":"channel_passenger_flow_info","channels":[1],"in":["1"],"timestamp":["1"]})",
      R"({"event_type":"channel_motor_status","channels":[1,2],"status":["idle","idle"],"direction":["up"]})",
      R"({"event_type":"detection_region","total_num":1})",
      R"({"event_type":"detection_region","channel":1,"total_num":1,"type":[1],"timestamp":[1],"x":[1],)"
      R"("y":[1],"width":[1],"height":[1]})",
  };
  for (const char* text : bad) notification(text, -1);
  NotificationInfo info;
  EXPECT_EQ(ParseNotification(Json::parse("[1,2]"), info), -1);

  // Regions read before the short arrays ran out stay.
  auto cut = notification(R"({"event_type":"detection_region","channel":1,"total_num":2,"type":[1],)"
                          R"("timestamp":["5"],"x":[1],"y":[1],"width":[1],"height":[1]})",
                          -1);
  // Region 0 is complete; region 1 finds no second element and turns the result into -1. A filled
  // list is thus no sign of success.
  EXPECT_EQ(cut.regions.size(), 1u);
}

}  // namespace
}  // namespace vmedia::transport
