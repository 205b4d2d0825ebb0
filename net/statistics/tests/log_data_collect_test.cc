// The play collector's sequences: what it registers, which events it sends
// when, and what it refuses outside a registered activity.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "net/statistics/log_data_collect.h"

namespace vnet::statistics {
namespace {

struct RecordingLog : ActivityLog {
  int32_t RegisterActivity(const std::string& userType, const std::string& activityType, const ActivityDevice& device,
                           int64_t* id) override {
    registrations.push_back(userType + "/" + activityType + "/" + device.deviceId + "/" + device.firmwareVersion + "/" +
                            device.deviceModel + (device.local ? "/local" : ""));
    *id = nextId++;
    return 0;
  }
  int32_t SendEvent(int64_t activityId, std::shared_ptr<Event> event) override {
    ids.push_back(activityId);
    events.push_back(std::move(event));
    return 0;
  }
  template <typename T>
  T* Event(size_t i) {
    return i < events.size() ? dynamic_cast<T*>(events[i].get()) : nullptr;
  }
  int64_t nextId = 77;
  std::vector<std::string> registrations;
  std::vector<int64_t> ids;
  std::vector<std::shared_ptr<vnet::statistics::Event>> events;
};

class LogDataCollectTest : public ::testing::Test {
 protected:
  void Register(int32_t flags) {
    collector_.deviceId = "dev";
    collector_.firmwareVersion = "fw";
    collector_.deviceModel = "model";
    collector_.RegisterActivity(flags);
  }
  ConnStatsSummary Summary() {
    ConnStatsSummary s;
    s.stopReason = 4;
    s.startTime = 10;
    s.endTime = 90;
    s.streamStartTime = 20;
    s.bytesReceived = 1000;
    s.sessionId = "sess";
    return s;
  }

  vutil::ManualClock clock_;
  vutil::ScopedClockOverride override_{clock_};
  RecordingLog log_;
  LogDataCollect collector_{&log_};
};

TEST_F(LogDataCollectTest, UnknownPlayTypeRegistersNothingAndEveryReportIsRefused) {
  Register(0);
  EXPECT_EQ(collector_.logActivityId(), 0);
  collector_.SendFirstPlayTime(5);
  collector_.fillP2PEvent(kPlayFlagPlayback, Summary());
  collector_.fillRelayEvent(kPlayFlagPlayback, Summary());
  collector_.fillRelayToP2PEvent({1, 0, 1, 2});
  collector_.fillLowFPSToEvent(0.5);
  collector_.unregisterActivity(1, 0);
  EXPECT_TRUE(log_.registrations.empty());
  EXPECT_TRUE(log_.events.empty());
}

TEST_F(LogDataCollectTest, RegistrationDescribesTheDeviceAndUser) {
  collector_.role = true;
  collector_.local = true;
  Register(kPlayFlagPreview | kPlayFlagPlayback);  // bit 0 wins
  EXPECT_EQ(log_.registrations, (std::vector<std::string>{"role/preview/dev/fw/model/local"}));
  EXPECT_EQ(collector_.logActivityId(), 77);
  collector_.role = false;
  collector_.local = false;
  Register(kPlayFlagPlayback);
  EXPECT_EQ(log_.registrations.back(), "owner/playback/dev/fw/model");
}

TEST_F(LogDataCollectTest, PreviewRelayWaitsForItsShare) {
  Register(kPlayFlagPreview);
  collector_.AddFrameRateSample(25);
  collector_.fillRelayEvent(kPlayFlagPreview, Summary());
  EXPECT_TRUE(log_.events.empty());
  EXPECT_EQ(collector_.frameRateSampleCount(), 0u);  // the relay report empties the samples
  collector_.fillLowFPSToEvent(0.5);
  ASSERT_EQ(log_.events.size(), 1u);
  auto* relay = log_.Event<EventRelay>(0);
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->lowFpsRate, 0.5);
  EXPECT_EQ(relay->impVersion, 1);
  EXPECT_EQ(relay->startTime, 10);
  EXPECT_EQ(relay->streamStartTime, 20);
  EXPECT_EQ(relay->endTime, 90);
  EXPECT_EQ(relay->bytesReceived, 1000);
  EXPECT_EQ(relay->stopReason, 4);
  // Nothing is pending any more.
  collector_.fillLowFPSToEvent(0.7);
  EXPECT_EQ(log_.events.size(), 1u);
}

TEST_F(LogDataCollectTest, PreviewP2PTakesAtMost31SamplesAsItsSeries) {
  Register(kPlayFlagPreview);
  for (int i = 0; i < 40; ++i) collector_.AddFrameRateSample(i);
  EXPECT_EQ(collector_.frameRateSampleCount(), 31u);
  collector_.fillP2PEvent(kPlayFlagPreview, Summary());
  EXPECT_TRUE(log_.events.empty());
  collector_.fillLowFPSToEvent(0.125);
  ASSERT_EQ(log_.events.size(), 1u);
  auto* p2p = log_.Event<EventP2P>(0);
  ASSERT_NE(p2p, nullptr);
  ASSERT_TRUE(p2p->series);
  ASSERT_EQ(p2p->series->framesPerSecond.size(), 31u);
  EXPECT_EQ(p2p->series->framesPerSecond.back(), 30);
  EXPECT_EQ(p2p->lowFpsRate, 0.125);
  EXPECT_EQ(p2p->sessionId, "sess");
  EXPECT_EQ(collector_.frameRateSampleCount(), 0u);
}

TEST_F(LogDataCollectTest, StreamsAreSentAtOnceWithoutSamplesOrOutsideAPreview) {
  Register(kPlayFlagPreview);
  collector_.fillRelayEvent(kPlayFlagPreview, Summary());  // no samples: share 0, at once
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.Event<EventRelay>(0)->lowFpsRate, 0);
  collector_.AddFrameRateSample(25);
  collector_.fillP2PEvent(kPlayFlagPlayback, Summary());
  collector_.fillRelayEvent(kPlayFlagPlayback, Summary());
  ASSERT_EQ(log_.events.size(), 3u);
  EXPECT_FALSE(log_.Event<EventP2P>(1)->series);
  // Only a preview report uses the samples up.
  EXPECT_EQ(collector_.frameRateSampleCount(), 1u);
}

TEST_F(LogDataCollectTest, SwitchesAreCountedAndTyped) {
  Register(kPlayFlagPreview);
  collector_.fillRelayToP2PEvent({EventP2PSwitch::kRelayToP2P, 3, 100, 200});
  collector_.fillRelayToP2PEvent({EventP2PSwitch::kP2PToRelay, 0, 300, 400});
  collector_.fillRelayToP2PEvent({9, 0, 0, 0});
  ASSERT_EQ(log_.events.size(), 3u);
  const std::pair<const char*, int32_t> expected[] = {{"r2p", 1}, {"p2r", 2}, {"", 3}};
  for (size_t i = 0; i < 3; ++i) {
    auto* s = log_.Event<EventP2PSwitch>(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, expected[i].first);
    EXPECT_EQ(s->count, expected[i].second);
  }
  EXPECT_EQ(log_.Event<EventP2PSwitch>(0)->version, "1.1");
  EXPECT_EQ(log_.Event<EventP2PSwitch>(0)->stopReason, 3);
  EXPECT_EQ(log_.Event<EventP2PSwitch>(1)->startTime, 300);
}

TEST_F(LogDataCollectTest, FinishEndsTheActivity) {
  Register(kPlayFlagPreview);
  collector_.SendFirstPlayTime(1234);
  clock_.AdvanceMs(5000);
  collector_.unregisterActivity(999, -600101);
  ASSERT_EQ(log_.events.size(), 2u);
  EXPECT_EQ(log_.Event<EventFirstPlayTime>(0)->firstPlayTime, 1234);
  auto* finish = log_.Event<EventFinish>(1);
  ASSERT_NE(finish, nullptr);
  EXPECT_EQ(finish->reason, "NET_ERROR");
  EXPECT_EQ(finish->finishTime, 5000);
  EXPECT_EQ(finish->bytesReceived, 999);
  EXPECT_EQ(log_.ids, (std::vector<int64_t>{77, 77}));
  // Refused until the next registration.
  collector_.SendFirstPlayTime(1);
  collector_.unregisterActivity(1, 0);
  EXPECT_EQ(log_.events.size(), 2u);
  Register(kPlayFlagPreview);
  collector_.unregisterActivity(1, 0);
  EXPECT_EQ(log_.ids.back(), 78);
  EXPECT_EQ(log_.Event<EventFinish>(2)->reason, "USER_STOP");
}

}  // namespace
}  // namespace vnet::statistics
