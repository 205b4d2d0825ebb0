#include "business/cloud/media.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/support/fake_cloud.h"

namespace vbusiness::bizZELDevePlat::media {
namespace {

using device::VideoDeviceFailInfo;
using device::VideoDeviceID;
using zeltest::BodyCase;
using zeltest::Completed;
using zeltest::FakeCloud;
using zeltest::marker;

TEST(MediaRequests, BodiesAreExactCompactAndSorted) {
  const std::vector<BodyCase> cases = {
      {"video search without qrCode", [](Completed& d) { searchVideo("", "M1", 1, "20240305", 0, 99, marker(d)); },
       "/vms/open/webServer/v2/searchVideo",
       R"({"channelId":1,"endIdx":99,"mac":"M1","searchDay":"20240305","startIdx":0})"},
      {"video search, negatives sent", [](Completed& d) { searchVideo("Q", "", -1, "", -5, -6, marker(d)); },
       "/vms/open/webServer/v2/searchVideo",
       R"({"channelId":-1,"endIdx":-6,"qrCode":"Q","searchDay":"","startIdx":-5})"},
      {"human detection, no identity",
       [](Completed& d) { searchHumanDetectionVideo("", "", 0, "20240305", marker(d)); },
       "/vms/open/webServer/v2/searchHumanDetectionVideo", R"({"channelId":0,"searchDay":"20240305"})"},
      {"year search, empty list", [](Completed& d) { searchYear({}, "2024", marker(d)); },
       "/vms/open/webServer/v1/searchYear", R"({"devList":[],"year":"2024"})"},
      {"year search, channels in order",
       [](Completed& d) {
         searchYear({{"Q2", "", 3}, {"", "M1", -1}, {"Q", "M", 0}}, "2024", marker(d));
       },
       "/vms/open/webServer/v1/searchYear",
       R"({"devList":[{"channelId":3,"qrCode":"Q2"},{"channelId":-1,"mac":"M1"},{"channelId":0,"mac":"M","qrCode":"Q"}],"year":"2024"})"},
      {"stream address",
       [](Completed& d) { requestStreamUrl("Q", "M", kWindowsSdkClientType, "video", 0, 1, marker(d)); },
       "/vms/open/webServer/v1/requestStreamUrl",
       R"({"channelId":1,"clientType":"WindowsSDKClient","mac":"M","qrCode":"Q","resolution":0,"streamType":"video"})"},
  };
  zeltest::expectBodies(cases);
}

struct Search {
  int32_t code = 99;
  int32_t userId = -9;
  std::vector<PlaybackEvent> videos;
};

Search search(FakeCloud& cloud, const std::string& answer) {
  cloud.service().Script(answer);
  Completed done;
  Search result;
  searchVideo("Q", "M", 1, "20240305", 0, 99, [&](int32_t code, int32_t userId, const std::vector<PlaybackEvent>& v) {
    result = {code, userId, v};
    done.Mark();
  });
  EXPECT_TRUE(done.Wait());
  return result;
}

TEST(MediaAnswers, VideoSearchDeliversSegmentsInOrder) {
  FakeCloud cloud;
  const Search found = search(cloud, R"({"error_code":0,"result":{"userId":true,"videos":[
      {"startTime":1709600000,"endTime":1709603600,"videoType":[1,true,2.7],"sourceType":1.7,
       "sourceName":"NVR-1","sourceId":77},
      {"startTime":18446744073709551615,"endTime":1e30,"sourceType":4294967298}]}})");
  ASSERT_EQ(found.code, 0);
  EXPECT_EQ(found.userId, 1);
  ASSERT_EQ(found.videos.size(), 2u);
  const PlaybackEvent& first = found.videos[0];
  EXPECT_EQ(first.startTime, 1709600000);
  EXPECT_EQ(first.endTime, 1709603600);
  EXPECT_EQ(first.videoType, (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(first.sourceType, 1);
  EXPECT_EQ(first.sourceName, "NVR-1");
  EXPECT_EQ(first.sourceId, "77");
  // Unsigned bit for bit; a float beyond 64 bits saturates; low 32 bits.
  EXPECT_EQ(found.videos[1].startTime, -1);
  EXPECT_EQ(found.videos[1].endTime, INT64_MAX);
  EXPECT_EQ(found.videos[1].sourceType, 2);
  EXPECT_TRUE(found.videos[1].videoType.empty());
}

TEST(MediaAnswers, WrongTypedSegmentValueGivesTheReadersCodeAndDefaults) {
  const char* answers[] = {
      R"({"error_code":0,"result":{"userId":12,"videos":[{"startTime":1},{"startTime":true}]}})",
      R"({"error_code":0,"result":{"userId":12,"videos":[{"sourceType":true}]}})",
      R"({"error_code":0,"result":{"userId":12,"videos":[{"videoType":[1,null]}]}})",
      R"({"error_code":0,"result":{"userId":12,"videos":{"startTime":1}}})",
  };
  FakeCloud cloud;
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    const Search found = search(cloud, answer);
    EXPECT_EQ(found.code, 302);
    EXPECT_EQ(found.userId, 0);
    EXPECT_TRUE(found.videos.empty());
  }
  const Search failed = search(cloud, R"({"error_code":-20501,"result":{"userId":12,"videos":[{}]}})");
  EXPECT_EQ(failed.code, -20501);
  EXPECT_EQ(failed.userId, 0);
  EXPECT_TRUE(failed.videos.empty());
}

TEST(MediaAnswers, YearSearchReadsDaysFromResultAndFailuresFromTheTopLevel) {
  FakeCloud cloud;
  struct Outcome {
    int32_t code = 99;
    std::vector<DeviceVideoInfo> days;
    std::vector<VideoDeviceFailInfo> failed;
  };
  auto year = [&](const std::string& answer) {
    cloud.service().Script(answer);
    Completed done;
    Outcome outcome;
    searchYear({{"Q", "M", 1}}, "2024",
               [&](int32_t code, const std::vector<DeviceVideoInfo>& d, const std::vector<VideoDeviceFailInfo>& f) {
                 outcome = {code, d, f};
                 done.Mark();
               });
    EXPECT_TRUE(done.Wait());
    return outcome;
  };
  Outcome got = year(R"({"error_code":0,
      "result":{"deviceVideoInfoList":[{"qrCode":"Q","mac":"M","channelId":1,"dates":["20240301",101]},{"mac":"M2"}],
                "failList":[{"qrCode":"inside result is not read"}]},
      "failList":[{"qrCode":"Q9","channelId":2,"errorCode":-20571},{"mac":"M9"}]})");
  ASSERT_EQ(got.code, 0);
  ASSERT_EQ(got.days.size(), 2u);
  EXPECT_EQ(got.days[0].dates, (std::vector<std::string>{"20240301", "101"}));
  EXPECT_EQ(got.days[1].channelId, -1);
  ASSERT_EQ(got.failed.size(), 2u);
  EXPECT_EQ(got.failed[0].qrCode, "Q9");
  EXPECT_EQ(got.failed[0].errorCode, -20571);
  EXPECT_EQ(got.failed[1].channelId, -1);
  EXPECT_EQ(got.failed[1].errorCode, 0);

  got = year(R"({"error_code":0,"result":{"deviceVideoInfoList":[{"dates":["1"]}]},"failList":[{"errorCode":"x"}]})");
  EXPECT_EQ(got.code, 302);
  EXPECT_TRUE(got.days.empty());
  EXPECT_TRUE(got.failed.empty());
}

TEST(MediaAnswers, StreamAddressIsReadLeniently) {
  FakeCloud cloud;
  struct Case {
    const char* answer;
    int32_t code;
    const char* url;
  };
  const Case cases[] = {
      {R"({"error_code":0,"result":{"sdkStreamUrl":"https://relay/x?k=1"}})", 0, "https://relay/x?k=1"},
      {R"({"error_code":0,"result":{"sdkStreamUrl":123}})", 0, "123"},
      {R"({"error_code":0})", 0, ""},
      {R"({"error_code":0,"result":{"sdkStreamUrl":["a"]}})", 302, ""},
      {R"({"error_code":-20571,"result":{"sdkStreamUrl":"u"}})", -20571, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    cloud.service().Script(std::string(c.answer));
    Completed done;
    requestStreamUrl("Q", "M", kWindowsSdkClientType, "sdvod", 2, 1, [&](int32_t code, const std::string& url) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(url, c.url);
      done.Mark();
    });
    ASSERT_TRUE(done.Wait());
  }
}

TEST(VideoDeviceID, KeysAnUnorderedMapByAllThreeMembers) {
  std::unordered_map<VideoDeviceID, int, device::CustomHashFunc> users;
  users[{"Q", "M", 1}] = 1;
  users[{"Q", "M", 2}] = 2;
  users[{"M", "Q", 1}] = 3;
  users[{"Q", "M", 1}] = 4;
  EXPECT_EQ(users.size(), 3u);
  EXPECT_EQ((users[{"Q", "M", 1}]), 4);
}

}  // namespace
}  // namespace vbusiness::bizZELDevePlat::media
