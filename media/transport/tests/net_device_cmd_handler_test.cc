/*
 * Drives the command codec through a delegate that stores every accepted text, then checks the
 * exact JSON, the numbering, the table of unanswered requests and the return codes. The fixture
 * gives each of its tests a fresh codec, so expected sequence numbers count from 0 within a test.
 * Time comes from a manual clock and moves when a test advances it, which makes the deadline
 * arithmetic exact. The tests at the end call the name tables, text builders and UTF-8 check
 * directly, without a codec.
 */
#include "media/transport/net_device_cmd_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

// Records what the codec hands over; refuses when told to.
class RecordingDelegate : public NetDeviceCmdHandler::Delegate {
 public:
  // The refusal comes before the recording, so a refused text leaves no trace in either vector.
  // Its -5 differs from the codes the codec returns, which lets a test see whether the codec
  // passes a delegate's code on.
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo& info, const std::string& text) override {
    if (refuse) return vutil::Result<int32_t>::Error(-5);
    infos.push_back(info);
    texts.push_back(text);
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo&, int32_t, const Json&) override { return 0; }

  bool refuse = false;
  std::vector<CmdRequestInfo> infos;
  std::vector<std::string> texts;
};

class CmdHandlerTest : public ::testing::Test {
 protected:
  vutil::ManualClock clock_;
  // Members are built in this order and destroyed in reverse: the override needs a living clock_,
  // and codec_ holds a pointer to delegate_, so both must stay below what they refer to.
  vutil::ScopedClockOverride override_{clock_};
  RecordingDelegate delegate_;
  NetDeviceCmdHandler codec_{&delegate_};
};

TEST_F(CmdHandlerTest, GoldenEnvelopes) {
  PlayOptions none;
  PlayOptions seek;
  // Milliseconds are cut to whole seconds, not rounded: 3600999 goes out as "3600".
  seek.startTime = 3600999;
  seek.endTime = 7200000;
  // The largest unsigned 64-bit value: a detour through a signed or floating-point type would
  // change the digits in the expected text.
  seek.timestamp = 18446744073709551615ull;
  seek.speedNumerator = 1;
  seek.speedDenominator = 2;
  PlayOptions mask;
  mask.eventTypesSet = true;
  // A type v sets bit v - 1, so 3 gives 4 and 1 gives 1, together the expected 5. The 0 and the -2
  // add nothing.
  mask.eventTypes = {3, 1, 0, -2};
  PlayOptions maskExclude = mask;
  maskExclude.excludeEventTypes = true;
  maskExclude.eventTypes = {33};  // wraps onto bit 0
  // Copied from mask, not maskExclude, so exclusion is still off. In list form the types keep
  // their order and go out as strings instead of being folded into bits.
  PlayOptions list = mask;
  list.eventTypesAsList = true;
  list.eventTypes = {3, 1};
  PlayOptions listExclude = list;
  listExclude.excludeEventTypes = true;

  // Each call below takes the next number, so the order of calls must match the order of the
  // golden texts and the seq inside them.
  EXPECT_TRUE(codec_.BuildStopRequest(0).ok());
  EXPECT_TRUE(codec_.BuildPlayRequest(0, none).ok());
  EXPECT_TRUE(codec_.BuildPlayRequest(0, seek).ok());
  EXPECT_TRUE(codec_.BuildPlayRequest(0, mask).ok());
  EXPECT_TRUE(codec_.BuildPlayRequest(0, maskExclude).ok());
  EXPECT_TRUE(codec_.BuildPlayRequest(0, list).ok());
  EXPECT_TRUE(codec_.BuildPlayRequest(0, listExclude).ok());
  // Resolution 1 is written as "QVGA"; 7 has no name of its own and falls back to "HD".
  EXPECT_TRUE(codec_.BuildChangeResolutionsRequest(1, {1, 2}, {1, 7}).ok());
  // The negative channel -5 is sent as 0, while 3 passes unchanged.
  EXPECT_TRUE(codec_.BuildAddChannelsRequest(1, {-5, 3}).ok());
  EXPECT_TRUE(codec_.BuildRemoveChannelsRequest(1, {2}).ok());
  EXPECT_TRUE(codec_.BuildConnectRequest(2, "17\xC3\xA9").ok());
  EXPECT_TRUE(codec_
                  .SendBody(kCmdStart, 3, "get", "preview", Json{{"channels", {1, 2}}, {"resolution", "HD"}},
                            Json{{"share_id", "s"}})
                  .ok());
  // With an empty last argument the extra_data key is left out altogether, while an empty body is
  // still sent as {}.
  EXPECT_TRUE(codec_.SendBody(kCmdStart, 3, "get", "preview", Json::object(), Json::object()).ok());

  const std::vector<std::string> golden = {
      R"({"params":{"method":"do","stop":["null"]},"seq":0,"type":"request"})",
      R"({"params":{"method":"do","play":null},"seq":1,"type":"request"})",
      R"({"params":{"method":"do","play":{"end_time":"7200","scale":"1/2","start_time":"3600","timestamp":"18446744073709551615"}},"seq":2,"type":"request"})",
      R"({"params":{"method":"do","play":{"type":5}},"seq":3,"type":"request"})",
      R"({"params":{"method":"do","play":{"type_exclude":1}},"seq":4,"type":"request"})",
      R"({"params":{"method":"do","play":{"event_type":["3","1"]}},"seq":5,"type":"request"})",
      R"({"params":{"method":"do","play":{"event_type_exclude":["3","1"]}},"seq":6,"type":"request"})",
      R"({"params":{"change_resolutions":{"channels":[1,2],"resolutions":["QVGA","HD"]},"method":"do"},"seq":7,"type":"request"})",
      R"({"params":{"method":"do","playback_add_channels":[0,3]},"seq":8,"type":"request"})",
      R"({"params":{"method":"do","remove_channels":[2]},"seq":9,"type":"request"})",
      "{\"params\":{\"method\":\"do\",\"wexa_multitrans_connect\":{\"session_id\":\"17\xC3\xA9\",\"user_type\":"
      "\"player\"}},\"seq\":10,\"type\":\"request\"}",
      R"({"params":{"extra_data":{"share_info":{"share_id":"s"}},"method":"get","preview":{"channels":[1,2],"resolution":"HD"}},"seq":11,"type":"request"})",
      R"({"params":{"method":"get","preview":{}},"seq":12,"type":"request"})",
  };
  // Fatal on a mismatch, because the loop below indexes texts by the size of golden.
  ASSERT_EQ(delegate_.texts.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(delegate_.texts[i], golden[i]) << i;
  EXPECT_EQ(delegate_.infos[7].kind, kCmdChangeResolutions);
  EXPECT_EQ(delegate_.infos[7].sessionIndex, 1);
  // Nothing has been answered, so all thirteen requests, seq 0 to 12, are still pending.
  EXPECT_EQ(codec_.PendingCount(), golden.size());
  EXPECT_EQ(codec_.LastPendingSeq(), 12);
}

TEST_F(CmdHandlerTest, RefusedRequestsDrawNoSeqAndSendNothing) {
  struct Case {
    const char* what;
    bool drawsSeq;
    std::function<vutil::Result<int32_t>()> build;
  } cases[] = {
      {"resolutions of another length", false,
       [&] {
         return codec_.BuildChangeResolutionsRequest(0, {1}, {0, 1});
       }},
      {"no resolution channel", false, [&] { return codec_.BuildChangeResolutionsRequest(0, {}, {}); }},
      {"no channel to add", false, [&] { return codec_.BuildAddChannelsRequest(0, {}); }},
      {"no channel to remove", false, [&] { return codec_.BuildRemoveChannelsRequest(0, {}); }},
      {"session id not UTF-8", false, [&] { return codec_.BuildConnectRequest(0, "1\xFF"); }},
      {"surrogate in session id", false, [&] { return codec_.BuildConnectRequest(0, "\xED\xA0\x80"); }},
      {"empty session id", true, [&] { return codec_.BuildConnectRequest(0, ""); }},
      {"file name not UTF-8", false,
       [&] {
         // C0 AF is an overlong form of "/", which strict UTF-8 forbids.
         return codec_.SendBody(kCmdStart, 0, "get", "photo", Json{{"path", "a\xC0\xAF"}});
       }},
      {"share key not UTF-8", false,
       [&] {
         // Here the bad byte sits in an object key of the extra data, so checking the values alone
         // would miss it.
         return codec_.SendBody(kCmdStart, 0, "get", "preview", Json::object(), Json{{"\xFE", 1}});
       }},
  };
  // A refused build shows no seq, so a stop request sent after each case reveals the next free
  // number. The first six probes get 0 to 5; the empty session id uses up 6 although it is
  // refused, so its probe gets 7, and the last two get 8 and 9.
  int expectedSeq = 0;
  for (const auto& c : cases) {
    auto result = c.build();
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), -1) << c.what;
    if (c.drawsSeq) ++expectedSeq;
    ASSERT_TRUE(codec_.BuildStopRequest(0).ok());
    EXPECT_EQ(delegate_.infos.back().seq, expectedSeq) << c.what;
    ++expectedSeq;
  }
  EXPECT_EQ(delegate_.texts.size(), std::size(cases));  // only the probes went out
}

TEST_F(CmdHandlerTest, DelegateRefusalAndMissingDelegate) {
  delegate_.refuse = true;
  zeltest::LogCapture log;
  auto refused = codec_.BuildStopRequest(4);
  // The delegate's -5 is reported as -1.
  EXPECT_EQ(refused.error(), -1);
  EXPECT_EQ(log.Count("delegate send request fail:"), 1);
  // An entry left behind would be timed as the oldest request although nothing was sent.
  EXPECT_EQ(codec_.PendingCount(), 0u);

  NetDeviceCmdHandler orphan(nullptr);
  EXPECT_EQ(orphan.BuildStopRequest(0).error(), -1);
  // Without a delegate SendBody itself gives -3, whereas the stop builder above reports -1.
  EXPECT_EQ(orphan.SendBody(kCmdStart, 0, "get", "preview", Json::object()).error(), -3);
  NotificationInfo finish;
  finish.eventType = 5;
  EXPECT_EQ(orphan.SendNotification(0, finish), -3);
}

TEST_F(CmdHandlerTest, CommandTextsAreNotLogged) {
  zeltest::LogCapture log;
  ASSERT_TRUE(codec_.BuildConnectRequest(0, "secret-session-7").ok());
  EXPECT_EQ(log.Count("secret-session-7"), 0);
  // Shows that the send was logged and captured, so the zero above is not merely an empty log.
  EXPECT_EQ(log.Count("send request:"), 1);
}

TEST_F(CmdHandlerTest, Notifications) {
  NotificationInfo sequenceZero;
  sequenceZero.eventType = 2;
  // A sequence of 0 is left out of the text; 4096 below is written.
  sequenceZero.sequence = 0;
  NotificationInfo sequence = sequenceZero;
  sequence.sequence = 4096;
  NotificationInfo finish;
  finish.eventType = 5;
  finish.finishReason = 13;
  NotificationInfo strange = finish;
  strange.finishReason = 99;
  NotificationInfo status;
  status.eventType = 0;

  ASSERT_TRUE(codec_.BuildStopRequest(0).ok());  // seq 0
  EXPECT_EQ(codec_.SendNotification(1, sequenceZero), 0);
  EXPECT_EQ(codec_.SendNotification(1, sequence), 0);
  EXPECT_EQ(codec_.SendNotification(1, finish), 0);
  EXPECT_EQ(codec_.SendNotification(1, strange), 0);
  EXPECT_EQ(codec_.SendNotification(1, status), -3);
  ASSERT_TRUE(codec_.BuildStopRequest(0).ok());

  // Two stops and four notifications; the status event was turned down with -3 and produced no
  // text.
  ASSERT_EQ(delegate_.texts.size(), 6u);
  EXPECT_EQ(delegate_.texts[1], R"({"params":{"event_type":"stream_sequence"},"type":"notification"})");
  EXPECT_EQ(delegate_.texts[2], R"({"params":{"event_type":"stream_sequence","sequence":4096},"type":"notification"})");
  EXPECT_EQ(delegate_.texts[3],
            R"({"params":{"event_type":"stream_finish","reason":"cancel_trustee"},"type":"notification"})");
  EXPECT_EQ(delegate_.texts[4],
            R"({"params":{"event_type":"stream_finish","reason":"undefined"},"type":"notification"})");
  EXPECT_EQ(delegate_.infos[1].kind, kCmdNotification);
  EXPECT_EQ(delegate_.infos[1].seq, -1);
  EXPECT_EQ(delegate_.infos[1].notificationType, 2u);
  EXPECT_EQ(delegate_.infos[5].seq, 1);  // notifications use no seq
  // Notifications expect no answer, so the two stops alone are pending.
  EXPECT_EQ(codec_.PendingCount(), 2u);
}

TEST_F(CmdHandlerTest, OnlyTheOldestRequestIsTimedFromWhenItBecameOldest) {
  EXPECT_EQ(codec_.TimeToDeadline(), 2147483647);
  EXPECT_FALSE(codec_.IsRequestExpired());
  EXPECT_EQ(codec_.LastPendingSeq(), -1);

  ASSERT_TRUE(codec_.BuildStopRequest(0).ok());  // seq 0 at t=0
  clock_.AdvanceMs(15000);
  ASSERT_TRUE(codec_.BuildStopRequest(0).ok());  // seq 1 at t=15000
  // The 20000 ms window still belongs to seq 0; sending seq 1 does not restart it.
  EXPECT_EQ(codec_.TimeToDeadline(), 5000);

  CmdRequestInfo taken;
  // An answer to a newer request is reported but removes nothing from the table.
  EXPECT_EQ(codec_.TakeAnswered(Json(1), &taken), NetDeviceCmdHandler::Match::kNotOldest);
  EXPECT_EQ(codec_.PendingCount(), 2u);
  clock_.AdvanceMs(4000);                                                                  // t=19000
  EXPECT_EQ(codec_.TakeAnswered(Json(0.0), &taken), NetDeviceCmdHandler::Match::kOldest);  // 0.0 matches 0
  EXPECT_EQ(taken.seq, 0);

  // seq 1 heads the table now: its window runs from t=19000, not from when it was sent.
  EXPECT_EQ(codec_.TimeToDeadline(), 20000);
  // At t=38999 one millisecond is left; at t=39000 the remaining time is 0, which already counts
  // as expired.
  clock_.AdvanceMs(19999);
  EXPECT_FALSE(codec_.IsRequestExpired());
  clock_.AdvanceMs(1);
  EXPECT_TRUE(codec_.IsRequestExpired());
  EXPECT_EQ(codec_.TimeToDeadline(), 0);
  clock_.AdvanceMs(10);
  EXPECT_EQ(codec_.TimeToDeadline(), -10);

  // The string "1" does not match the number 1, even though seq 1 is now the oldest.
  EXPECT_EQ(codec_.TakeAnswered(Json("1"), &taken), NetDeviceCmdHandler::Match::kNotOldest);
  EXPECT_EQ(codec_.TakeAnswered(Json(1), &taken), NetDeviceCmdHandler::Match::kOldest);
  EXPECT_EQ(codec_.TakeAnswered(Json(1), &taken), NetDeviceCmdHandler::Match::kNoPending);
  EXPECT_FALSE(codec_.IsRequestExpired());
}

TEST_F(CmdHandlerTest, FirstSeqOfEveryCodecIsZeroWhileRequestIdsKeepRising) {
  ASSERT_TRUE(codec_.BuildStopRequest(0).ok());
  RecordingDelegate other;
  NetDeviceCmdHandler second(&other);
  ASSERT_TRUE(second.BuildStopRequest(0).ok());
  EXPECT_EQ(other.infos[0].seq, 0);
  // The request id is drawn from a count shared between codecs, unlike seq.
  EXPECT_GT(other.infos[0].requestId, delegate_.infos[0].requestId);
}

TEST(CmdTables, NamesRoundTrip) {
  for (int32_t v = 0; v <= 11; ++v) EXPECT_EQ(streamEventTypeFromName(streamEventTypeName(v)), v);
  for (int32_t v = 0; v <= 15; ++v) EXPECT_EQ(streamFinishReasonFromName(streamFinishReasonName(v)), v);
  EXPECT_STREQ(streamEventTypeName(12), "undefined");
  EXPECT_STREQ(streamFinishReasonName(-1), "undefined");
  EXPECT_EQ(streamEventTypeFromName("Stream_status"), 11);
  // Two spellings read as 13, but 13 is written back as "cancel_trustee".
  EXPECT_EQ(streamFinishReasonFromName("cancel_trust"), 13);
  EXPECT_STREQ(streamFinishReasonName(13), "cancel_trustee");
  EXPECT_EQ(streamFinishReasonFromName("FINISH"), 15);
  EXPECT_STREQ(resolutionName(0), "VGA");
  EXPECT_STREQ(resolutionName(1), "QVGA");
  EXPECT_STREQ(resolutionName(2), "HD");
  EXPECT_STREQ(resolutionName(3), "THIRD");
  EXPECT_STREQ(resolutionName(-1), "HD");
}

TEST(CmdTables, BareCommandTexts) {
  EXPECT_EQ(MakeChannelConfigText({}, {}), R"({"config":null})");
  // Negative channels pass unchanged here, unlike in the add-channels request, and an empty remove
  // list leaves its key out.
  EXPECT_EQ(MakeChannelConfigText({1, -2}, {}), R"({"config":{"add":[1,-2]}})");
  EXPECT_EQ(MakeChannelConfigText({1}, {3}), R"({"config":{"add":[1],"remove":[3]}})");
  // The start time is a number here, while a play request sends it as a string.
  EXPECT_EQ(MakePlaybackStartTimeText(3600), R"({"playback":{"start_time":3600}})");
}

// The rejected inputs are, in order: overlong forms of two and three bytes, the surrogate U+D800,
// U+110000 just past the last code point, a lead byte without its continuation, a lone
// continuation byte, and a five-byte form.
TEST(JsonText, Utf8CheckIsStrict) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {{"", true},
               {"abc", true},
               {"\xC3\xA9", true},
               {"\xF0\x9F\x98\x80", true},
               {"\xC0\xAF", false},
               {"\xE0\x80\xAF", false},
               {"\xED\xA0\x80", false},
               {"\xF4\x90\x80\x80", false},
               {"\xC3", false},
               {"\x80", false},
               {"\xF8\x88\x80\x80\x80", false}};
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace vmedia::transport
