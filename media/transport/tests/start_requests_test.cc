// Start requests byte for byte, and the refusals with whether they use up
// a seq.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/transport/net_device_cmd_handler.h"
#include "media/transport/stream_request_fields.h"
#include "tests/support/test_support.h"

namespace vmedia::transport {
namespace {

// Takes the place of the network: it keeps what the handler hands over and answers with the text's
// size, so the handler sees a send that worked in full. Both vectors grow in the same call, so
// infos[i] describes texts[i].
class SendingDelegate : public NetDeviceCmdHandler::Delegate {
 public:
  vutil::Result<int32_t> SendRequest(const CmdRequestInfo& info, const std::string& text) override {
    infos.push_back(info);
    texts.push_back(text);
    return vutil::Result<int32_t>::Ok(static_cast<int32_t>(text.size()));
  }
  int OnMessage(const CmdRequestInfo&, int32_t, const Json&) override { return 0; }
  std::vector<CmdRequestInfo> infos;
  std::vector<std::string> texts;
};

// Builds a parameter with its args record already attached, because the fields:: accessors write
// through *p.args and need it to exist. Upload cases set members of SessionParam itself and so
// leave args empty.
SessionParam param(int32_t type, std::vector<int32_t> channels = {}) {
  SessionParam p;
  p.sessionType = type;
  p.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  fields::channels(*p.args) = std::move(channels);
  return p;
}

// The expected text, members in the device's key order.
std::string body(const std::string& key, const std::string& value) {
  // The session's member sorts against "method" by plain string comparison: "download" is smaller
  // and comes first, while "preview" is greater and comes second. A key on the wrong side would
  // fail the byte comparison even though the JSON means the same.
  std::string params = key < "method" ? R"({")" + key + R"(":)" + value + R"(,"method":"get"})"
                                      : R"({"method":"get",")" + key + R"(":)" + value + "}";
  // The seq is fixed at 0, so this text fits only the first request of a new handler.
  return R"({"params":)" + params + R"(,"seq":0,"type":"request"})";
}

struct Case {
  const char* name;
  // A function rather than a finished value, so each case gets its own args record when the loop
  // calls it and cases cannot change each other's fields.
  std::function<SessionParam()> make;
  std::string expected;  // empty: nothing is sent
};

TEST(StartRequestTest, EveryTypeByteForByte) {
  const std::vector<Case> cases = {
      {"preview of two channels",
       [] {
         // One resolution value serves the whole request and is repeated for each channel: two
         // channels with value 2 give "HD" twice, and one channel with value 1 gives a single
         // "QVGA".
         auto p = param(kSessionPreview, {1, 2});
         fields::resolution(*p.args) = 2;
         return p;
       },
       body("preview", R"({"channels":[1,2],"resolutions":["HD","HD"]})")},
      {"preview QVGA, negative channel as 0",
       [] {
         // The negative channel is not dropped: -3 becomes 0, keeps its place in the list and
         // still gets its resolution entry.
         auto p = param(kSessionPreview, {-3});
         fields::resolution(*p.args) = 1;
         return p;
       },
       body("preview", R"({"channels":[0],"resolutions":["QVGA"]})")},
      {"playback start -1 and client id with trailing letters",
       [] {
         // The client id is read as a number here: the leading blank is skipped and reading stops
         // at the first letter, so " 12ab" gives 12. Event type n sets bit n-1 of the mask, so {3,
         // 1} gives 4 + 1 = 5.
         auto p = param(kSessionPlayback, {1});
         fields::clientId(*p.args) = " 12ab";
         fields::scale(*p.args) = "1/1";
         fields::eventTypes(*p.args) = {3, 1};
         return p;
       },
       body("playback", R"({"channels":[1],"client_id":12,"scale":"1/1","start_time":"0","type":5})")},
      {"playback 2.0 is the old form, event list",
       [] {
         // Version "2.0" gives "playback", while "1.10" and "1.1" below give "playback2". The old
         // form has no member for exclusion, so excludeEvents leaves no trace. Times are given in
         // milliseconds and sent as whole seconds in text, cut and not rounded: 3600999 becomes
         // "3600". An empty channel list leaves "channels" out, but an empty scale is still
         // written.
         auto p = param(kSessionPlayback, {});
         p.protocolVersion = "2.0";
         p.eventTypesAsList = true;
         fields::clientId(*p.args) = "7";
         fields::startTime(*p.args) = 3600999;
         fields::eventTypes(*p.args) = {3, 0};
         fields::excludeEvents(*p.args) = 1;
         return p;
       },
       body("playback", R"({"client_id":7,"event_type":[3,0],"scale":"","start_time":"3600"})")},
      {"playback2 excluding mask carries both keys",
       [] {
         // The newer form sends the client id as text, so "c1" is fine here. With a mask,
         // exclusion writes the same value under both "type" and "type_exclude": events 1 and 2
         // give 1 + 2 = 3. The timestamp is the largest unsigned 64-bit value, which would come
         // out wrong if it passed through a signed or floating type.
         auto p = param(kSessionPlayback, {2});
         p.protocolVersion = "1.10";
         p.timestamp = 18446744073709551615ull;
         fields::clientId(*p.args) = "c1";
         fields::scale(*p.args) = "2/1";
         fields::startTime(*p.args) = 1000;
         fields::endTime(*p.args) = 5000;
         fields::eventTypes(*p.args) = {1, 2};
         fields::excludeEvents(*p.args) = 1;
         return p;
       },
       body("playback2", R"({"channels":[2],"client_id":"c1","end_time":"5","scale":"2/1","start_time":"1",)"
                         R"("timestamp":"18446744073709551615","type":3,"type_exclude":3})")},
      {"playback2 excluding list",
       [] {
         // As a list, exclusion writes only "event_type_exclude", unlike the mask form with its
         // two keys. A timestamp that was not set is left out, while unset start and end times are
         // sent as "0".
         auto p = param(kSessionPlayback, {});
         p.protocolVersion = "1.1";
         p.eventTypesAsList = true;
         fields::eventTypes(*p.args) = {4};
         fields::excludeEvents(*p.args) = 1;
         return p;
       },
       body("playback2", R"({"client_id":"","end_time":"0","event_type_exclude":[4],"scale":"","start_time":"0"})")},
      {"talk vad with flag but no channel",
       [] {
         // The talkChannel flag alone adds nothing: without a channel in the list the member is
         // left out rather than sent as channel 0.
         auto p = param(kSessionTalk, {});
         p.talkChannel = true;
         fields::talkMode(*p.args) = 1;
         return p;
       },
       body("talk", R"({"mode":"vad"})")},
      {"talk aec on channel 4",
       [] {
         // Talk uses one channel, so only the first of the list, 4, is sent, and as a number.
         auto p = param(kSessionTalk, {4, 5});
         p.talkChannel = true;
         fields::talkMode(*p.args) = 2;
         return p;
       },
       body("talk", R"({"channel":4,"mode":"aec"})")},
      {"download start -1 media type 3",
       [] {
         // An untouched start time is sent as "-1" for media type 3 and left out for media type 1
         // in the next case. Download event types are a list of texts, not a mask, so 12 stays
         // "12".
         auto p = param(kSessionDownload, {1});
         fields::clientId(*p.args) = "9";
         fields::mediaType(*p.args) = 3;
         fields::fileId(*p.args) = "rec/2026/a.mp4";
         fields::eventTypes(*p.args) = {1, 12};
         return p;
       },
       body("download", R"({"channels":[1],"client_id":9,"event_type":["1","12"],"file_id":"rec/2026/a.mp4",)"
                        R"("media_type":3,"start_time":"-1"})")},
      {"download start -1 media type 1 has no start",
       [] {
         // The end time is cut to seconds as well, so 9999 becomes "9". An end time that is not
         // set, as in the case above, is left out.
         auto p = param(kSessionDownload, {});
         fields::clientId(*p.args) = "9";
         fields::mediaType(*p.args) = 1;
         fields::endTime(*p.args) = 9999;
         return p;
       },
       body("download", R"({"client_id":9,"end_time":"9","media_type":1})")},
      {"panorama without channels is null", [] { return param(kSessionPanorama, {}); }, body("panorama", "null")},
      {"photo takes the first channel as a number",
       [] {
         // Photo keeps the plural key "channels" but holds the first channel as a bare number, and
         // the file id travels as "path". Without channels the key disappears, while an empty path
         // is still sent.
         auto p = param(kSessionPicture, {3, 4});
         fields::fileId(*p.args) = "/pics/1.jpg";
         return p;
       },
       body("photo", R"({"channels":3,"path":"/pics/1.jpg"})")},
      {"photo without channels", [] { return param(kSessionPicture, {}); }, body("photo", R"({"path":""})")},
      {"upload face photo sub-type 4",
       [] {
         // Uploads are built without an args record and must still succeed, whereas a preview
         // without one is refused in the refusal test below.
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 3;
         p.uploadSubType = 4;
         p.uploadNewId = "n";
         p.uploadConcernedId = "c";
         p.uploadAlias = "Ann";
         return p;
       },
       body("upload", R"({"alias":"Ann","concerned_id":"c","for":"face_photo","new_id":"n","types":["4"]})")},
      {"upload greeter with id, out",
       [] {
         // The id is a number in the parameter but text on the wire, and sub-type 2 is written as
         // the word "out". The face photo above sends its sub-type as the digit text "4" instead.
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 1;
         p.uploadId = 5;
         p.uploadSubType = 2;
         return p;
       },
       body("upload", R"({"for":"greeter","id":"5","types":["out"]})")},
      {"upload music",
       [] {
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 6;
         p.uploadName = "song.mp3";
         p.uploadLength = 4096;
         p.uploadMd5 = "abc";
         return p;
       },
       body("upload", R"({"for":"music_player","length":"4096","md5":"abc","name":"song.mp3"})")},
      {"upload screen saver",
       [] {
         // No sub-type is set here; the kind alone gives the fixed "screen_saver" entry.
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 4;
         return p;
       },
       body("upload", R"({"for":"screen_saver_photo","types":["screen_saver"]})")},
  };
  // Each case needs its own handler: the expected texts hold seq 0, and a second request on the
  // same handler would carry the next number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendingDelegate delegate;
    NetDeviceCmdHandler codec(&delegate);
    auto result = codec.BuildStartRequest(2, c.make());
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(delegate.texts.size(), 1u);
    EXPECT_EQ(delegate.texts[0], c.expected);
    EXPECT_EQ(delegate.infos[0].kind, kCmdStart);
    EXPECT_EQ(delegate.infos[0].sessionIndex, 2);
    // A start that was sent stays pending until its answer comes, so exactly one entry must
    // remain.
    EXPECT_EQ(codec.PendingCount(), 1u);
  }
}

// The share text goes into the request as parsed JSON, not as a string, and a text that cannot be
// used does not stop the request: it goes out without "extra_data".
TEST(StartRequestTest, ShareValueOnlyWhenItHoldsSomething) {
  struct Share {
    uint8_t flag;
    const char* text;
    std::string extra;  // the expected "extra_data" member, empty: none
  };
  // The text must parse and hold something: "{}" parses but is empty, "[3]" counts although it is
  // not an object, and with flag 0 even a good text is ignored.
  const std::vector<Share> shares = {
      {1, "{}", ""},
      {1, R"({"owner":"u1"})", R"("extra_data":{"share_info":{"owner":"u1"}},)"},
      {1, "[3]", R"("extra_data":{"share_info":[3]},)"},
      {1, "not json", ""},
      {0, R"({"owner":"u1"})", ""},
  };
  for (const auto& s : shares) {
    SCOPED_TRACE(s.text);
    SendingDelegate delegate;
    NetDeviceCmdHandler codec(&delegate);
    auto p = param(kSessionPanorama, {1});
    fields::shareFlag(*p.args) = s.flag;
    fields::shareText(*p.args) = s.text;
    ASSERT_TRUE(codec.BuildStartRequest(0, p).ok());
    // The extra member brings its own trailing comma, so an empty one leaves valid JSON. It stands
    // first because "extra_data" sorts before "method".
    EXPECT_EQ(delegate.texts.at(0),
              R"({"params":{)" + s.extra + R"("method":"get","panorama":{"channels":[1]}},"seq":0,"type":"request"})");
  }
}

// Some refusals happen before a seq is drawn and some after. The difference shows in the numbering
// of later requests, so moving a check to the other side of the draw fails here.
TEST(StartRequestTest, RefusalsAndTheSeqTheyUse) {
  struct Refusal {
    const char* name;
    std::function<SessionParam()> make;
    int32_t error;
    bool drawsSeq;
  };
  const std::vector<Refusal> refusals = {
      {"no stream record",
       [] {
         SessionParam p;
         p.sessionType = kSessionPreview;
         return p;
       },
       -1, false},
      {"client id starting with a letter",
       [] {
         // Without a leading digit there is no number to read, unlike " 12ab" above, which is
         // accepted. This value also produces the log line counted at the end.
         auto p = param(kSessionPlayback, {1});
         fields::clientId(*p.args) = "a12";
         return p;
       },
       -1, true},
      {"client id beyond 32 bits",
       [] {
         // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold; it must be
         // refused and not wrap round to 0.
         auto p = param(kSessionDownload, {1});
         fields::clientId(*p.args) = "4294967296";
         return p;
       },
       -1, true},
      {"talk mode 3",
       [] {
         // Talk modes 1 and 2 are accepted above. An unknown choice such as this mode or upload
         // kind 7 is answered with -2, while a bad value gets -1.
         auto p = param(kSessionTalk, {1});
         fields::talkMode(*p.args) = 3;
         return p;
       },
       -2, true},
      {"upload kind 7",
       [] {
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 7;
         return p;
       },
       -2, true},
      {"upload name with a folder",
       [] {
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 6;
         p.uploadName = "music/a.mp3";
         return p;
       },
       -1, false},
      {"upload name with a backslash",
       [] {
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 6;
         p.uploadName = "a\\b.mp3";
         return p;
       },
       -1, false},
      {"upload name climbing up",
       [] {
         // There is no separator in this name; the two dots at its start are enough for the
         // refusal.
         SessionParam p;
         p.sessionType = kSessionUpload;
         p.uploadKind = 6;
         p.uploadName = "..mp3";
         return p;
       },
       -1, false},
      {"photo path with a newline",
       [] {
         auto p = param(kSessionPicture, {1});
         fields::fileId(*p.args) = "/pics/1.jpg\n";
         return p;
       },
       -1, false},
      {"download file id with a control character",
       [] {
         auto p = param(kSessionDownload, {1});
         fields::clientId(*p.args) = "1";
         // The length is given so that the string is exactly 'a' and the byte 0x01. The client id
         // is valid, which leaves the file id as the only reason to refuse.
         fields::fileId(*p.args) = std::string("a\x01", 2);
         return p;
       },
       -1, false},
      {"file id that is not UTF-8",
       [] {
         auto p = param(kSessionDownload, {1});
         fields::clientId(*p.args) = "1";
         // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, which would
         // lie between 0x80 and 0xBF.
         fields::fileId(*p.args) = "\xC3\x28";
         return p;
       },
       -1, false},
  };
  // Starts before the loop so that its count covers every refusal; the one expected line belongs
  // to the "a12" case.
  zeltest::LogCapture log;
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    SendingDelegate delegate;
    NetDeviceCmdHandler codec(&delegate);
    auto result = codec.BuildStartRequest(0, r.make());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), r.error);
    EXPECT_TRUE(delegate.texts.empty());
    EXPECT_EQ(codec.PendingCount(), 0u);
    // The next request shows whether the refused one used up seq 0.
    ASSERT_TRUE(codec.BuildStopRequest(0).ok());
    // A stop request takes the next seq: 0 if the refusal came before the draw, 1 if the refused
    // start had already taken 0.
    EXPECT_EQ(delegate.infos.at(0).seq, r.drawsSeq ? 1 : 0);
  }
  EXPECT_EQ(log.Count("Invalid client_id: a12"), 1);
}

// These types are no error: the result is ok with value 0, and nothing goes out. The args record
// and a channel are present, so the type alone decides the outcome.
TEST(StartRequestTest, TypesWithoutRequestSendNothing) {
  for (int32_t type : std::vector<int32_t>{kSessionAudioStream, kSessionAudioBroadcast, 0, 42}) {
    SendingDelegate delegate;
    NetDeviceCmdHandler codec(&delegate);
    auto result = codec.BuildStartRequest(0, param(type, {1}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), 0);
    EXPECT_TRUE(delegate.texts.empty());
  }
}

}  // namespace
}  // namespace vmedia::transport
