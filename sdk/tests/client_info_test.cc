/*
 * Checks how the SDK describes its client: version and product texts, their hand-over to the pipe
 * manager's record, the default user parameters and the terminal id. The texts are compared
 * exactly as they stand, so the spelling Unknow must be kept.
 */
#include "sdk/client_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vsdk {
namespace {

TEST(ClientInfoTest, VersionTextsAndTheirFallbacks) {
  // Major and minor form osVersion and the third number becomes osBuild, so 6, 1, 0 gives 6.1 and
  // 0.
  const SDKClientInfo known =
      makeClientInfo("Debian GNU/Linux 12 (bookworm) x64", vutil::platform::OsVersion{6, 1, 0}, "ID");
  EXPECT_EQ(known.osVersion, "6.1");
  EXPECT_EQ(known.osBuild, "0");
  EXPECT_EQ(known.osName, "Debian GNU/Linux 12 (bookworm) x64");
  EXPECT_EQ(known.hostVersion, "Unknow Soft Version");  // no version resource on Linux
  const SDKClientInfo unknown = makeClientInfo("", std::nullopt, "");
  EXPECT_EQ(unknown.osVersion, "Unknow Version");
  EXPECT_EQ(unknown.osBuild, "Unknow Build");
  EXPECT_EQ(unknown.osType, "Windows");
  EXPECT_EQ(unknown.platform, "WIN");
  EXPECT_EQ(unknown.appName, "ZEL Cloud SDK Windows");
  EXPECT_EQ(unknown.fixedOne, "1");
  EXPECT_EQ(unknown.appId, "ZELCloudSDK_Windows");
}

TEST(ClientInfoTest, PipeManagerRecordTakesItsNineTextsInOrder) {
  const SDKClientInfo info = makeClientInfo("Linux x64", vutil::platform::OsVersion{5, 10, 3}, "TID");
  const vnet::npm::P2PClientInfo p2p = toP2PClientInfo(info);
  // The fields are filled by position, so their order is the thing tested. The sixth text joins
  // osType and osVersion, and the build number 3 does not appear.
  const vnet::npm::P2PClientInfo expected{"TID",
                                          "ZELCloudSDK_Windows",
                                          "Windows",
                                          "Unknow Soft Version",
                                          "ZELCloudSDK_Windows",
                                          "Windows 5.10",
                                          "Unknown",
                                          "zh-CN",
                                          "Linux x64"};
  EXPECT_EQ(p2p, expected);

  const vnet::npm::NPMUserParams params = makeUserParams(nullptr);
  EXPECT_EQ(params.serviceKey, "service.zelAPICloud");
  EXPECT_TRUE(params.token.empty() && params.deviceConfigServiceName.empty() && params.bizServiceName.empty());
  EXPECT_TRUE(params.privateServerAddress.empty() && params.stunServerHost.empty());
  EXPECT_EQ(params.stunServerPort, -1);
  EXPECT_TRUE(params.serverSettings.empty());
}

TEST(ClientInfoTest, TerminalIdsAreFreshUpperCaseVersion4Guids) {
  const unsigned char bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
  // The bytes are written in the order given, with none swapped. The third group comes out as
  // CDEF, so formatGuid does not put in the version digit 4; makeTerminalId supplies it.
  EXPECT_EQ(formatGuid(bytes), "01234567-89AB-CDEF-1032-547698BADCFE");

  // The fixed 4 marks version 4, and the digit 8, 9, A or B marks the variant.
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = makeTerminalId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vsdk
