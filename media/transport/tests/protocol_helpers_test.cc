/*
 * Checks the pure mappings that turn version strings, content types, session types, HTTP statuses
 * and device errors into the transport's own codes, mostly through tables of inputs and expected
 * results. The last two tests cover the request records instead: PlayOptions writes its settings
 * through a SessionParam into the shared stream arguments, and copies of a SessionParam refer to
 * the same records. No network, thread or fixture is involved, so each test stands alone.
 */
#include "media/transport/protocol_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/result_codes.h"
#include "media/transport/session_param.h"
#include "media/transport/stream_request_fields.h"

namespace vmedia::transport {
namespace {

// The comparison is by text, not by number, so a short string sorts below the longer one it
// begins: "2" is less than "2.0" and gets code 3, while "3" is greater and gets 4. In the same way
// "1" and "1." fall below "1.0" and get 1. The playback check holds from "1.1" up to, but not
// including, "2.0".
TEST(ProtocolHelpers, VersionComparisonsReadTheFirstThreeCharactersAsText) {
  struct Case {
    const char* text;
    int32_t code;
    bool atLeastOne;
    bool playback2;
  } cases[] = {
      {"2.0", 4, true, false}, {"2.1", 4, true, false},   {"3", 4, true, false},  {"2.0.7", 4, true, false},
      {"1.0", 3, true, false}, {"1.0.5", 3, true, false}, {"1.1", 3, true, true}, {"1.5", 3, true, true},
      {"1.9", 3, true, true},  {"0.9", 1, false, false},  {"", 1, false, false},  {"1", 1, false, false},
      {"1.", 1, false, false}, {"2", 3, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(streamVersionCode(c.text), c.code) << c.text;
    EXPECT_EQ(versionAtLeastOne(c.text), c.atLeastOne) << c.text;
    EXPECT_EQ(isPlayback2Version(c.text), c.playback2) << c.text;
  }
}

TEST(ProtocolHelpers, ContentTypeCodesAreExactAndCaseSensitive) {
  // The order matters: a type's code is its index here plus one, which leaves 0 for an unknown
  // type.
  const char* known[] = {"video/mp2t", "audio/mp2t",       "audio/alaw", "image/jpeg", "image/avc",
                         "image/hevc", "text/http-header", "video/rtp",  "image/png"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(contentTypeCode(known[i]), i + 1) << known[i];
  for (const char* other : {"Video/MP2T", "image/jpeg; q=1", "", "image/jpe"}) EXPECT_EQ(contentTypeCode(other), 0);
}

TEST(ProtocolHelpers, PlayTypeClassGroupsSessionTypes) {
  // Indexed by session type: 2 gives class 1, 3 gives 2, and 4, 6, 7 and 8 share class 3.
  const int32_t expected[] = {0, 0, 1, 2, 3, 0, 3, 3, 3, 0, 0};
  for (int32_t type = 0; type <= 10; ++type) EXPECT_EQ(playTypeClass(type), expected[type]) << type;
}

TEST(ProtocolHelpers, StatusAndDeviceErrorTables) {
  using namespace vutil;
  // The sub-code picks among the 503 refusals; 0 and 8 have no refusal of their own and give the
  // general unavailable error. A 200 also yields an error code, so the result can't be used to
  // detect success.
  struct S {
    uint32_t status, sub;
    int32_t code;
  } statuses[] = {
      {401, 0, kErrStreamUnauthorized}, {404, 0, kErrStreamNotFound},    {429, 0, kErrStreamTooManyRequests},
      {432, 0, kErrStreamStatus432},    {433, 0, kErrPlaybackRefused},   {500, 0, kErrStreamServerError},
      {503, 1, kErrStreamRefused1},     {503, 4, kErrStreamRefused4},    {503, 7, kErrStreamRefused7},
      {503, 0, kErrStreamUnavailable},  {503, 8, kErrStreamUnavailable}, {200, 0, kErrStreamStatusOther}};
  for (const auto& s : statuses) EXPECT_EQ(statusToError(s.status, s.sub), s.code) << s.status << "/" << s.sub;
  EXPECT_EQ(statusToError(503, 2), vutil::kErrStreamRefused2);

  // Several device errors share one code, and values without a mapping, such as -52412, 0 and 7,
  // come back unchanged.
  struct D {
    int32_t device, code;
  } devices[] = {{-52418, kErrStreamRefused7},
                 {-52417, kErrStreamRefused6},
                 {-52410, kErrStreamRefused6},
                 {-52414, kErrStreamRefused4},
                 {-52413, kErrStreamRefused5},
                 {-52411, kErrStreamTooManyRequests},
                 {-52405, kErrStreamTooManyRequests},
                 {-52409, kErrStreamRefused3},
                 {-52408, kErrStreamRefused2},
                 {-52407, kErrStreamRefused1},
                 {-52406, kErrStreamServerError},
                 {-52412, -52412},
                 {0, 0},
                 {7, 7}};
  for (const auto& d : devices) EXPECT_EQ(deviceErrorToCode(d.device), d.code) << d.device;
}

TEST(PlayOptions, ApplyToWritesOnlyWhatIsSet) {
  SessionParam param;
  param.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  auto& args = *param.args;
  // Values set beforehand, so that an unwanted write by the first ApplyTo shows.
  fields::scale(args) = "1/1";
  fields::eventTypes(args) = {9};
  fields::excludeEvents(args) = 1;

  PlayOptions unchanged;
  // A zero numerator means no speed was chosen, so the scale stays "1/1" despite the denominator.
  unchanged.speedNumerator = 0;
  unchanged.speedDenominator = 2;
  unchanged.eventTypes = {1, 2};  // not meant: eventTypesSet is false
  unchanged.ApplyTo(param);
  EXPECT_EQ(fields::scale(args), "1/1");
  EXPECT_EQ(fields::eventTypes(args), std::vector<int32_t>{9});
  EXPECT_EQ(fields::excludeEvents(args), 1);
  EXPECT_EQ(fields::startTime(args), -1);
  EXPECT_EQ(fields::endTime(args), -1);

  PlayOptions set;
  set.startTime = 3600000;
  set.endTime = 7200000;
  set.speedNumerator = 1;
  set.speedDenominator = 2;
  set.eventTypesSet = true;
  // With eventTypesSet true, a false here is written too and must turn the earlier 1 into 0.
  set.excludeEventTypes = false;
  set.eventTypes = {3, 1};
  set.ApplyTo(param);
  EXPECT_EQ(fields::startTime(args), 3600000);
  EXPECT_EQ(fields::endTime(args), 7200000);
  EXPECT_EQ(fields::scale(args), "1/2");
  // The list replaces the old {9} and keeps its given order, unsorted.
  EXPECT_EQ(fields::eventTypes(args), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(fields::excludeEvents(args), 0);

  SessionParam bare;  // no stream record: nothing to write, nothing breaks
  set.ApplyTo(bare);
  EXPECT_EQ(bare.args, nullptr);
}

TEST(SessionParam, CopiesShareTheRequestRecords) {
  SessionParam a;
  a.args = std::make_shared<vnet::npm::NetworkStartDetectArgs>();
  a.devParam = std::make_shared<vnet::npm::NPMDevParam>();
  EXPECT_EQ(a.uploadId, -1);
  SessionParam b = a;
  // Written through the copy and read through the original: copying a SessionParam copies the
  // pointers, so a caller that needs independent arguments must allocate a new record.
  fields::resolution(*b.args) = 2;
  EXPECT_EQ(fields::resolution(*a.args), 2);
  EXPECT_EQ(a.devParam, b.devParam);
}

}  // namespace
}  // namespace vmedia::transport
