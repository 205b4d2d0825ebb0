// The log service without a start (as the library runs it): registration
// checks, identifiers, the bounded queue; and the reading of its answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "net/statistics/ds_interface.h"
#include "net/statistics/log_service.h"

namespace vnet::statistics {
namespace {

const ActivityDevice kDevice{"dev", "fw", "model", false};

TEST(LogServiceIdle, RegistrationNeedsTypesAndDevice) {
  LogService service;
  struct Case {
    const char* userType;
    const char* activityType;
    const char* deviceId;
  };
  const Case cases[] = {{"", "preview", "dev"}, {"owner", "", "dev"}, {"owner", "preview", ""}};
  for (const Case& c : cases) {
    int64_t id = -42;
    ActivityDevice device = kDevice;
    device.deviceId = c.deviceId;
    EXPECT_EQ(service.RegisterActivity(c.userType, c.activityType, device, &id), -3);
    EXPECT_EQ(id, -42);
  }
  EXPECT_EQ(service.QueuedMessages(), 0);
}

TEST(LogServiceIdle, IdentifiersDifferWithinOneClockReading) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride override(clock);
  clock.AdvanceMs(5);
  LogService service;
  int64_t a = 0, b = 0;
  ASSERT_EQ(service.RegisterActivity("owner", "preview", kDevice, &a), 0);
  ASSERT_EQ(service.RegisterActivity("owner", "preview", kDevice, &b), 0);
  EXPECT_EQ(a, 5000);  // the clock in microseconds
  EXPECT_EQ(b, a + 1);
}

TEST(LogServiceIdle, The721stPostIsRefused) {
  LogService service;
  int64_t id = 0;
  ASSERT_EQ(service.RegisterActivity("owner", "preview", kDevice, &id), 0);
  for (int i = 1; i < LogService::kQueueCapacity; ++i) {
    ASSERT_EQ(service.SendEvent(id, std::make_shared<EventFirstPlayTime>()), 0) << i;
  }
  EXPECT_EQ(service.QueuedMessages(), 720);
  EXPECT_EQ(service.SendEvent(id, std::make_shared<EventFirstPlayTime>()), -1);
  EXPECT_EQ(service.PostSwitchQuery(), -1);
  // Registration still answers 0 (its post is not its result) and writes the id.
  int64_t late = 0;
  EXPECT_EQ(service.RegisterActivity("owner", "preview", kDevice, &late), 0);
  EXPECT_GT(late, id);
  EXPECT_EQ(service.QueuedMessages(), 720);
}

TEST(LogServiceAnswers, WhatFinishesARequest) {
  struct Case {
    int32_t status;
    const char* body;
    bool accepted;
  };
  const Case cases[] = {
      {200, R"({"error_code":0})", true},
      {204, R"({"error_code":0,"msg":"ok"})", true},
      {200, R"({"error_code":-20000,"msg":"x"})", false},
      {200, R"({"error_code":"0"})", false},
      {200, R"({"error_code":0.5})", false},
      {200, R"({"msg":"no code"})", false},
      {200, R"([0])", false},
      {200, "not json", false},
      {200, "", false},
      {500, R"({"error_code":0})", false},
      {301, R"({"error_code":0})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(answerAccepted(c.status, c.body), c.accepted) << c.status << " " << c.body;
}

TEST(LogServiceAnswers, SwitchAnswersSetTheNamedFlags) {
  SwitchFlags flags;
  ASSERT_TRUE(applySwitchAnswer(
      200, R"({"error_code":0,"result":{"firstPlayTime":false,"punch":0,"p2r":1,"relay":"off","r2p":7}})", &flags));
  SwitchFlags expected;
  expected.firstPlayTime = false;
  expected.punch = false;
  EXPECT_EQ(flags, expected);  // "off" and 7 are not flags: those keep theirs
  // A refused answer changes nothing.
  EXPECT_FALSE(applySwitchAnswer(200, R"({"error_code":-1,"result":{"finish":false}})", &flags));
  EXPECT_FALSE(applySwitchAnswer(500, R"({"error_code":0,"result":{"finish":false}})", &flags));
  EXPECT_TRUE(flags.finish);
  // Accepted without a result: all kept.
  EXPECT_TRUE(applySwitchAnswer(200, R"({"error_code":0})", &flags));
  EXPECT_EQ(flags, expected);
}

TEST(StatisticsConfig, DefaultsReachTheSimulatedPlatformAndBuildInNoKey) {
  const vutil::BuildConfig config = vutil::builtInBuildConfig();
  EXPECT_EQ(config.statistics, (vutil::CloudEndpoint{"localhost", 18444}));
  EXPECT_EQ(config.statisticsAppKey, "");
  EXPECT_EQ(DSInterface::GetInstance().AppKey(), "");
}

}  // namespace
}  // namespace vnet::statistics
