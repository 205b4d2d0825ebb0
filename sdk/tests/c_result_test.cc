#include "sdk/c_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/media_records.h"

namespace vsdk {
namespace {

TEST(CResultTest, CopyTextCutsAtWidthAndNeverInsideACharacter) {
  struct Case {
    std::string source;
    size_t width;
    std::string expected;
  };
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  const Case cases[] = {
      {"abc", 8, "abc"},
      {"abcdefgh", 8, "abcdefg"},                           // size less one
      {"abcdefg", 8, "abcdefg"},                            // exact fit
      {"abcdef" + euro, 8, "abcdef"},                       // the euro would straddle: dropped whole
      {"abcd" + euro + "x", 8, "abcd" + euro},              // fits exactly
      {"ab" + emoji + "cd", 6, "ab"},                       // cut after 1 continuation of the emoji
      {"a" + emoji + "z", 5, "a"},                          // cut before the last continuation byte
      {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},                  // two-byte characters
      {std::string(5, '\x80'), 4, std::string(3, '\x80')},  // not UTF-8: cut where it is
      {"", 1, ""},
      {"x", 1, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.width, '\x7F');
    copyText(buffer.data(), c.width, c.source);
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.source << " in " << c.width;
  }
}

TEST(CResultTest, StorageHandsOutZeroFilledRecordsAndNullForNone) {
  ResultStorage storage;
  EXPECT_EQ(storage.Array<ZELSDKRegion>(0), nullptr);
  ZELSDKRegion* regions = storage.Array<ZELSDKRegion>(3);
  const std::vector<unsigned char> zeros(sizeof(ZELSDKRegion) * 3, 0);
  EXPECT_EQ(std::memcmp(regions, zeros.data(), zeros.size()), 0);

  const std::vector<int> none;
  ZELSDKList* empty = storage.List<ZELSDKRegion>(none, [](ZELSDKRegion&, int) {});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0);
  EXPECT_EQ(empty->items, nullptr);
}

TEST(CResultTest, DeliverNullsDataOnFailure) {
  struct Seen {
    int32_t code = 1;
    void* data = nullptr;
    int calls = 0;
  } seen;
  ZELSDKCallback callback{[](void* user, ZELSDKResponse* response) {
                            auto* s = static_cast<Seen*>(user);
                            s->code = response->code;
                            s->data = response->data;
                            ++s->calls;
                          },
                          &seen};
  int value = 0;
  deliver(callback, 302, &value);
  EXPECT_EQ(seen.code, 302);
  EXPECT_EQ(seen.data, nullptr);
  deliver(callback, 0, &value);
  EXPECT_EQ(seen.data, &value);
  deliver(ZELSDKCallback{nullptr, nullptr}, 0, &value);  // no function: nothing to call
  EXPECT_EQ(seen.calls, 2);
}

TEST(CResultTest, CompletionAnswersOnceEvenWhenItsBodyThrows) {
  struct Seen {
    std::vector<int32_t> codes;
  } seen;
  ZELSDKCallback callback{
      [](void* user, ZELSDKResponse* response) { static_cast<Seen*>(user)->codes.push_back(response->code); }, &seen};
  auto throwsBefore = completion(callback, [](Reply&, int32_t) { throw std::bad_alloc(); });
  throwsBefore(0);
  auto throwsAfter = completion(callback, [](Reply& reply, int32_t code) {
    reply.Send(code, nullptr);
    throw std::runtime_error("late");
  });
  throwsAfter(5);
  EXPECT_EQ(seen.codes, (std::vector<int32_t>{-1, 5}));
}

TEST(CResultTest, EventVideoTypeFromTheTypeListAndSource) {
  struct Case {
    std::vector<int32_t> types;
    int32_t sourceType;
    int32_t expected;
  };
  const Case cases[] = {
      {{4, 2}, 1, 4},                      // another source: the first element
      {{}, 3, 0},         {{5, 0}, 0, 3},  // 32 x 0 + bit length of 5
      {{9}, 0, 0},                         // fewer than two
      {{1, 8, 0}, 0, 36},                  // 32 x 1 + bit length of 8
      {{0, 0}, 0, 0},                      // bit length of 0
      {{-1, 0}, 0, 32},                    // all 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eventVideoType(c.types, c.sourceType), c.expected) << c.types.size() << "/" << c.sourceType;
  }
}

TEST(CResultTest, YearResultCutsDatesAndLeavesEmptyArraysNull) {
  namespace media = vbusiness::bizZELDevePlat::media;
  namespace device = vbusiness::bizZELDevePlat::device;
  std::vector<media::DeviceVideoInfo> days(2);
  days[0].qrCode = "QR";
  days[0].channelId = 3;
  days[0].dates = {"0105", "20240105"};
  std::vector<device::VideoDeviceFailInfo> failed;
  ResultStorage storage;
  ZELSDKSearchYearResult* result = makeSearchYearResult(storage, days, failed);
  ASSERT_EQ(result->count, 2);
  EXPECT_STREQ(result->items[0].qrCode, "QR");
  EXPECT_EQ(result->items[0].channelId, 3);
  ASSERT_EQ(result->items[0].dateCount, 2);
  EXPECT_STREQ(result->items[0].dates[0], "0105");
  EXPECT_STREQ(result->items[0].dates[1], "2024010");  // cut to seven
  EXPECT_EQ(result->items[1].dates, nullptr);
  EXPECT_EQ(result->items[1].dateCount, 0);
  EXPECT_EQ(result->failCount, 0);
  EXPECT_EQ(result->failItems, nullptr);
}

}  // namespace
}  // namespace vsdk
