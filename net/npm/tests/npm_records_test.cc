#include <gtest/gtest.h>

#include <limits>
#include <set>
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

// The names go into the manager's log lines: each message type of the
// enumeration has one of its own (a table that lost or shifted a row would
// repeat a name, fall back to Unknown or misname the ends), and any other
// number is Unknown.
TEST(NpmRecordsTest, EveryMessageTypeHasItsOwnNameAndNothingElseHasOne) {
  constexpr auto kLast = static_cast<int32_t>(NPMMsgType::UpdateLifeTime);
  std::set<std::string> names;
  for (int32_t type = 0; type <= kLast; ++type) {
    const std::string name = npmMsgTypeName(type);
    EXPECT_EQ(name.rfind("NPMMsgType::", 0), 0u) << type;
    EXPECT_NE(name, "NPMMsgType::Unknown") << type;
    EXPECT_TRUE(names.insert(name).second) << type << " repeats " << name;
  }
  EXPECT_STREQ(npmMsgTypeName(static_cast<int32_t>(NPMMsgType::Request)), "NPMMsgType::Request");
  EXPECT_STREQ(npmMsgTypeName(kLast), "NPMMsgType::UpdateLifeTime");
  for (const int32_t outside :
       {-1, kLast + 1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    EXPECT_STREQ(npmMsgTypeName(outside), "NPMMsgType::Unknown") << outside;
  }
}

}  // namespace
}  // namespace vnet::npm
