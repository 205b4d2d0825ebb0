/*
 * Runs the SD card and recording-loop requests against a fake cloud that answers with scripted
 * JSON. One test checks the path and body of the requests; the others pass an answer through the
 * real parsing and check the code and values the callback receives. Results arrive only through
 * that callback, so a test waits for its Completed mark before it reads them.
 */
#include "business/cloud/sd_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_cloud.h"
#include "tests/support/test_support.h"

namespace vbusiness::bizZELDevePlat::device {
namespace {

using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

// An empty qrCode or mac is left out of the body, while channelId is sent for 0 and -2 too. ifLoop
// must appear even when it is false, because a body without it could not ask for the loop to be
// switched off.
TEST(SdCardRequests, BodiesCarryChannelCardAndLoopFlag) {
  const std::vector<BodyCase> cases = {
      {"cards", [](Completed& d) { getDeviceSdCardInfo("Q", "M", 1, marker(d)); },
       "/vms/open/deviceConfig/v1/getDeviceSdCardInfo", R"({"channelId":1,"mac":"M","qrCode":"Q"})"},
      {"format channel 0, card 1, no mac", [](Completed& d) { formatDeviceSdCard("Q", "", 0, 1, marker(d)); },
       "/vms/open/deviceConfig/v1/formatDeviceSdCard", R"({"cardIndex":1,"channelId":0,"qrCode":"Q"})"},
      {"loop state, negative channel", [](Completed& d) { getDeviceRecordLoopInfo("", "M", -2, marker(d)); },
       "/vms/open/deviceConfig/v1/getDeviceRecordLoopInfo", R"({"channelId":-2,"mac":"M"})"},
      {"loop off is present", [](Completed& d) { modifyDeviceRecordLoopInfo("Q", "M", 1, false, marker(d)); },
       "/vms/open/deviceConfig/v1/modifyDeviceRecordLoopInfo",
       R"({"channelId":1,"ifLoop":false,"mac":"M","qrCode":"Q"})"},
      {"loop on", [](Completed& d) { modifyDeviceRecordLoopInfo("", "", 1, true, marker(d)); },
       "/vms/open/deviceConfig/v1/modifyDeviceRecordLoopInfo", R"({"channelId":1,"ifLoop":true})"},
  };
  zeltest::expectBodies(cases);
}

struct Cards {
  // Starts at a value no case expects, so a callback that never ran cannot pass for success.
  int32_t code = 99;
  std::vector<CardInfo> cards;
};

Cards cardsFor(const std::string& answer) {
  FakeCloud cloud;
  cloud.service().Script(answer);
  Completed done;
  Cards got;
  getDeviceSdCardInfo("Q", "M", 1, [&](int32_t code, const std::vector<CardInfo>& cards) {
    got = {code, cards};
    // Marked last, so that got is complete by the time Wait() returns true.
    done.Mark();
  });
  // An EXPECT, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(done.Wait());
  return got;
}

// Index 1.9 is cut to 1 and true counts as 1. The number 64 becomes the text "64", 62.5 is written
// with six decimals, and a null status reads as empty text.
TEST(SdCardAnswers, CardsAreReadInOrderWithTextsTakenLeniently) {
  const Cards got = cardsFor(R"({"error_code":0,"result":{"cardInfoList":[
      {"index":1.9,"permission":"rw","totalSpace":64,"freeSpace":62.5,"recordDuration":"3600",
       "recordStartTime":"2024-03-05 00:00:00","status":"normal"},
      {"index":true,"totalSpace":"64G","status":null}, 7]}})");
  ASSERT_EQ(got.code, 0);
  // Ends the test on a wrong count, before the elements are indexed.
  ASSERT_EQ(got.cards.size(), 3u);
  const CardInfo& first = got.cards[0];
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(first.permission, "rw");
  EXPECT_EQ(first.totalSpace, "64");
  EXPECT_EQ(first.freeSpace, "62.500000");
  EXPECT_EQ(first.recordDuration, "3600");
  EXPECT_EQ(first.recordStartTime, "2024-03-05 00:00:00");
  EXPECT_EQ(first.status, "normal");
  EXPECT_EQ(got.cards[1].index, 1);
  EXPECT_EQ(got.cards[1].totalSpace, "64G");
  EXPECT_EQ(got.cards[1].status, "");
  // An element that is not an object is a card of defaults.
  EXPECT_EQ(got.cards[2].index, 0);
  EXPECT_EQ(got.cards[2].totalSpace, "");
}

// One bad card, such as index "1" after a good index 0, gives 302 and no cards at all. A list that
// is absent or null is a success without cards, and a negative error_code is passed on unchanged
// with its cards dropped.
TEST(SdCardAnswers, AMalformedCardFailsTheWholeListAndAMissingListIsEmpty) {
  struct Case {
    const char* answer;
    int32_t code;
  };
  const Case cases[] = {
      // Told "no cards" with success, a caller might believe the device has none.
      {R"({"error_code":0,"result":{"cardInfoList":[{"index":0},{"index":"1"}]}})", 302},
      {R"({"error_code":0,"result":{"cardInfoList":{"index":0}}})", 302},
      {R"({"error_code":0,"result":{"cardInfoList":[{"status":[]}]}})", 302},
      {R"({"error_code":0,"result":{}})", 0},
      {R"({"error_code":0,"result":{"cardInfoList":null}})", 0},
      {R"({"error_code":0,"result":"cards"})", 0},
      {R"({"error_code":-20501,"result":{"cardInfoList":[{"index":0}]}})", -20501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const Cards got = cardsFor(c.answer);
    EXPECT_EQ(got.code, c.code);
    EXPECT_TRUE(got.cards.empty());
  }
}

// Unlike a card's index, which takes true for 1, ifLoop accepts no substitute: 1 and "true" both
// give 302. An absent flag is a success that reads as false.
TEST(SdCardAnswers, LoopFlagIsAStrictBoolean) {
  struct Case {
    const char* answer;
    int32_t code;
    bool ifLoop;
  };
  const Case cases[] = {
      {R"({"error_code":0,"result":{"ifLoop":true}})", 0, true},
      {R"({"error_code":0,"result":{"ifLoop":false}})", 0, false},
      {R"({"error_code":0,"result":{}})", 0, false},
      {R"({"error_code":0,"result":{"ifLoop":1}})", 302, false},
      {R"({"error_code":0,"result":{"ifLoop":"true"}})", 302, false},
      {R"({"error_code":-20571,"result":{"ifLoop":true}})", -20571, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeCloud cloud;
    cloud.service().Script(std::string(c.answer));
    zeltest::LogCapture log;
    Completed done;
    int32_t code = 99;
    // Starts as the opposite of the expected value, so the check below passes only if the callback
    // has written the flag.
    bool ifLoop = !c.ifLoop;
    getDeviceRecordLoopInfo("Q", "M", 1, [&](int32_t co, bool loop) {
      code = co;
      ifLoop = loop;
      done.Mark();
    });
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ifLoop, c.ifLoop);
    // Negative codes come from the answer itself and must be logged exactly once; the 302 rows
    // carry error_code 0 and are not checked for this line.
    if (c.code < 0) {
      EXPECT_EQ(log.Count("E/ZELDevePlatDeviceComm: parse error_code:"), 1);
    }
  }
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::device
