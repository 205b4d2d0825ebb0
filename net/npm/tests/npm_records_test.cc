#include <gtest/gtest.h>

#include <string>

#include "foundation/clock.h"
#include "net/npm/network_start_detect_args.h"
#include "net/npm/npm_dev_param.h"
#include "net/npm/npm_msg.h"
#include "net/npm/npm_user_params.h"

namespace vnet::npm {
namespace {

TEST(NpmRecordsTest, DeviceKeyPrefersARealParent) {
  struct Case {
    const char* devID;
    const char* parentID;
    const char* key;
  };
  const Case cases[] = {
      {"dev1", "", "dev1"},
      {"dev1", "0", "dev1"},  // "0" names no parent
      {"dev1", "nvr7", "nvr7"},
      {"dev1", "00", "00"},  // only exactly "0" stands for none
      {"", "", ""},
  };
  for (const Case& c : cases) {
    NPMDeviceBlock device;
    device.devID = c.devID;
    device.parentID = c.parentID;
    EXPECT_EQ(deviceKey(device), c.key) << c.devID << "/" << c.parentID;
  }
}

TEST(NpmRecordsTest, LoggedChannelIsTheFirstRequestedOrMinusOne) {
  NetworkStartDetectArgs args;
  EXPECT_EQ(loggedChannel(args), -1);
  args.channels = {3, 1};
  EXPECT_EQ(loggedChannel(args), 3);
}

TEST(NpmRecordsTest, ProvisionalClientInfoIsWallMicrosecondsThenASmallRandom) {
  vutil::ManualClock clock;
  clock.SetSystemTicks100ns(17040672001234567);  // 1704067200123456.7 us
  vutil::ScopedClockOverride override(clock);
  for (int i = 0; i < 50; ++i) {
    const P2PClientInfo info = provisionalClientInfo();
    const std::string prefix = "1704067200123456";
    ASSERT_EQ(info.terminalId.compare(0, prefix.size(), prefix), 0) << info.terminalId;
    const std::string tail = info.terminalId.substr(prefix.size());
    ASSERT_FALSE(tail.empty());
    ASSERT_LE(tail.size(), 2u);
    ASSERT_EQ(tail.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_LE(std::stoi(tail), 63);
    EXPECT_EQ(info.appId, "Surveillance");
    EXPECT_EQ(info.osType, "Veltrix");
    EXPECT_EQ(info.hostVersion, "1.0.0");
    EXPECT_TRUE(info.appType.empty() && info.osPlatform.empty() && info.netType.empty() && info.locale.empty() &&
                info.model.empty());
  }
}

TEST(NpmRecordsTest, MessageTypeNames) {
  EXPECT_STREQ(npmMsgTypeName(0), "NPMMsgType::Request");
  EXPECT_STREQ(npmMsgTypeName(8), "NPMMsgType::UpdateUserParams");
  EXPECT_STREQ(npmMsgTypeName(12), "NPMMsgType::UpdateLifeTime");
  EXPECT_STREQ(npmMsgTypeName(13), "NPMMsgType::Unknown");
  EXPECT_STREQ(npmMsgTypeName(-1), "NPMMsgType::Unknown");
}

}  // namespace
}  // namespace vnet::npm
