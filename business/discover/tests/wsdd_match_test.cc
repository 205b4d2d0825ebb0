#include <gtest/gtest.h>

#include <string>

#include "business/discover/wsdd_probe.h"

namespace vbusiness::discover {
namespace {

struct Match {
  std::string address;
  std::string types;
  std::string scopes;
  std::string xaddrs;
};

std::string probeMatches(const std::string& relatesTo, const std::vector<Match>& matches) {
  std::string body;
  for (const Match& m : matches) {
    body += "<d:ProbeMatch><a:EndpointReference><a:Address>" + m.address +
            "</a:Address></a:EndpointReference><d:Types>" + m.types + "</d:Types><d:Scopes>" + m.scopes +
            "</d:Scopes><d:XAddrs>" + m.xaddrs + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
         "<s:Header><a:MessageID>urn:uuid:0000</a:MessageID><a:RelatesTo>" +
         relatesTo +
         "</a:RelatesTo><a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>"
         "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></s:Header>"
         "<s:Body><d:ProbeMatches>" +
         body + "</d:ProbeMatches></s:Body></s:Envelope>";
}

int handle(const std::string& xml, const std::string& id, std::vector<WsddMatchItem>* out) {
  return handleWsddReply(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), id, out, nullptr);
}

constexpr const char* kScopes = "onvif://www.onvif.org/name/Lobby%20Cam onvif://www.onvif.org/hardware/HW-9 VX-IPC";

TEST(WsddMatch, TypeDecisionFollowsRowsAndTokenOrder) {
  const struct {
    const char* types;
    const char* scopes;
    bool accepted;
    int32_t type;
  } cases[] = {
      {"tdn:NetworkVideoTransmitter", "onvif://www.onvif.org/hardware/QUILLON-IPC VX-IPC", true, kWsddQuillonIpc},
      {"tdn:NetworkVideoTransmitter", "VX-IPC", true, kWsddOwnIpc},
      {"tdn:NetworkVideoTransmitter", "VX-NVR", true, kWsddOwnNvr},
      {"tdn:NetworkVideoRecorder", "VX-NVR", true, kWsddOwnNvr},
      {"tdn:NetworkVideoRecorder", "KORVA-NVR VX-NVR", true, kWsddKorvaNvr},
      {"tdn:DoorBellCamera", "VX-DBC", true, kWsddDoorBell},
      {"tdn:NetworkVideoDecorder", "VX-DECODER", true, kWsddDecoder},
      {"tdn:NetworkVideoRecorder", "VX-IPC", true, kWsddUnknown},                 // accepted, but no token of its row
      {"tdn:NetworkVideoTransmitter tds:Device", "VX-IPC", false, kWsddUnknown},  // a list of types
      {"tdn:NetworkVideoTransmitter", "onvif://www.onvif.org/name/x", false, kWsddUnknown},
      {"tds:Device", "VX-IPC", false, kWsddUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wsddTypesAccepted(c.types) && wsddScopesAccepted(c.scopes), c.accepted) << c.types << " | " << c.scopes;
    if (c.accepted) {
      EXPECT_EQ(wsddDeviceType(c.types, c.scopes), c.type) << c.types << " | " << c.scopes;
    }
  }
}

TEST(WsddMatch, ScopeTextsEndAtABlankAndAreCut) {
  EXPECT_EQ(wsddScopeText(kScopes, "onvif://www.onvif.org/name/"), "Lobby%20Cam");
  EXPECT_EQ(wsddScopeText(kScopes, "onvif://www.onvif.org/hardware/"), "HW-9");
  EXPECT_EQ(wsddScopeText("VX-IPC", "onvif://www.onvif.org/name/"), "");
  const std::string longName = "onvif://www.onvif.org/name/" + std::string(300, 'n') + " VX-IPC";
  EXPECT_EQ(wsddScopeText(longName.c_str(), "onvif://www.onvif.org/name/"), std::string(64, 'n'));
}

TEST(WsddMatch, DuplicatesAreOneAddressTailAndOneXAddrs) {
  WsddMatchFilter filter;
  WsddMatchItem item;
  const char* t = "tdn:NetworkVideoTransmitter";
  ASSERT_TRUE(filter.Offer("urn:uuid:aaaa-001122aabbcc", t, kScopes, "http://198.51.100.7/onvif", &item));
  EXPECT_STREQ(item.endpointAddress, "001122aabbcc");
  EXPECT_STREQ(item.name, "Lobby%20Cam");
  EXPECT_STREQ(item.hardware, "HW-9");
  EXPECT_FALSE(filter.Offer("urn:uuid:aaaa-001122aabbcc", t, kScopes, "http://198.51.100.7/onvif", &item));
  EXPECT_FALSE(filter.Offer("urn:uuid:bbbb-001122aabbcc", t, kScopes, "http://198.51.100.7/onvif", &item));
  EXPECT_TRUE(filter.Offer("urn:uuid:bbbb-001122aabbcc", t, kScopes, "http://198.51.100.8/onvif", &item));
  // Without an address or XAddrs a match is never a duplicate.
  EXPECT_TRUE(filter.Offer(nullptr, t, kScopes, "http://198.51.100.9/onvif", &item));
  EXPECT_TRUE(filter.Offer(nullptr, t, kScopes, "http://198.51.100.9/onvif", &item));
  EXPECT_EQ(filter.accepted(), 4);
  for (int i = filter.accepted(); i < kMaxWsddMatches; ++i) {
    ASSERT_TRUE(filter.Offer(("urn:" + std::to_string(i)).c_str(), t, kScopes, "x", &item));
  }
  EXPECT_FALSE(filter.Offer("urn:one-more", t, kScopes, "y", &item));
}

TEST(WsddMatch, ReplyCountsOnlyWhenItAnswersOurProbe) {
  const std::string id = makeWsddMessageId();
  ASSERT_EQ(id.size(), 45u);
  EXPECT_EQ(id.rfind("urn:uuid:", 0), 0u);
  EXPECT_EQ(id[23], '4');
  EXPECT_NE(id, makeWsddMessageId());

  const Match cam{"urn:uuid:1-001122AABBCC", "dn:NetworkVideoTransmitter", kScopes,
                  "http://198.51.100.7/onvif/device_service http://[2001:db8::7]/onvif"};
  const Match bell{"urn:uuid:2-0011223344ff", "dn:DoorBellCamera", "VX-DBC", "http://198.51.100.8/x"};
  const Match foreign{"urn:uuid:3-00aa00aa00aa", "dn:NetworkVideoTransmitter tds:Device", "VX-IPC", "http://a/"};
  std::vector<WsddMatchItem> items;
  EXPECT_EQ(handle(probeMatches(id, {cam, bell, foreign, cam}), id, &items), 10);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(items[0].endpointAddress, "001122AABBCC");
  EXPECT_EQ(items[0].deviceType, kWsddOwnIpc);
  EXPECT_STREQ(items[0].serviceAddress, "http://198.51.100.7/onvif/device_service http://[2001:db8::7]/onvif");
  EXPECT_EQ(items[1].deviceType, kWsddDoorBell);

  items.clear();
  EXPECT_EQ(handle(probeMatches("urn:uuid:someone-else", {cam}), id, &items), 0);
  EXPECT_EQ(handle(probeMatches("", {cam}), id, &items), 0);
  EXPECT_TRUE(items.empty());
}

TEST(WsddMatch, HostileRepliesGiveNothing) {
  const std::string id = makeWsddMessageId();
  std::string deep = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
  for (int i = 0; i < 5000; ++i) deep += "<x>";
  const std::string full =
      probeMatches(id, {{"urn:a-001122aabbcc", "dn:NetworkVideoTransmitter", "VX-IPC", "http://h/"}});
  std::vector<Match> many(3000, Match{"urn:a-001122aabbcc", "dn:NetworkVideoTransmitter", "VX-IPC", "http://h/"});
  const std::string cases[] = {
      "",
      "not xml at all",
      full.substr(0, full.size() / 2),
      deep,
      probeMatches(id, many),  // more entries than the parser takes
      "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>",
  };
  for (const std::string& c : cases) {
    std::vector<WsddMatchItem> items;
    EXPECT_EQ(handle(c, id, &items), 0) << c.substr(0, 60);
    EXPECT_TRUE(items.empty());
  }
}

}  // namespace
}  // namespace vbusiness::discover
