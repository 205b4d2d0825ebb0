#include "net/gateway/basic_cloud_signing.h"

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "net/gateway/tests/openssl_oracle.h"
#include "net/gateway/zel_api_cloud_adaptor.h"

namespace vnet::gateway {
namespace {

using gatewaytest::fieldOf;
using gatewaytest::hexOfText;
using gatewaytest::opensslHmacHex;
using gatewaytest::opensslMd5Base64;

const Scheme1KeyPair kKeys{"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "6fa459ea-ee8a-3ca4-894e-db77e160355e"};

// The canonical string and signature as the platform recomputes them.
std::string oracleSignature(const std::string& path, const std::string& extra, const std::string& body,
                            const std::string& timestamp, const std::string& nonce) {
  const std::string p = path.starts_with("/") ? path.substr(1) : path;
  const std::string canonical = p + "\n" + extra + "\n" + opensslMd5Base64(body) + "\n" + timestamp + "\n" + nonce;
  return opensslHmacHex("sha1", hexOfText(kKeys.secretKey), canonical);
}

TEST(Scheme1Signature, MatchesAnIndependentComputation) {
  const std::string path = "/biz/v1/passthrough?token=abc&appType=1";
  const std::string extra = "Account-Token=abc,Term-Id=t-1";
  const std::string body = R"({"deviceId":"d1","requestData":{"a":1}})";
  EXPECT_EQ(scheme1CanonicalString(path, extra, "", "1700000000", "42"),
            "biz/v1/passthrough?token=abc&appType=1\nAccount-Token=abc,Term-Id=t-1\n1B2M2Y8AsgTpgAmY7PhCfg==\n"
            "1700000000\n42");
  const std::string signature = oracleSignature(path, extra, body, "1700000000", "1234567890123456");
  ASSERT_EQ(signature.size(), 40u);
  EXPECT_EQ(scheme1Authorization(kKeys, path, extra, body, "1700000000", "1234567890123456"),
            "Timestamp=1700000000,Nonce=1234567890123456,AccessKey=1b4e28ba-2fa1-11d2-883f-0016d3cca427,Signature=" +
                signature);

  // The query and the extra information are signed; no pair, no signature.
  EXPECT_NE(fieldOf(scheme1Authorization(kKeys, "/biz/v1/passthrough", extra, body, "1700000000", "1"), "Signature"),
            fieldOf(scheme1Authorization(kKeys, path, extra, body, "1700000000", "1"), "Signature"));
  EXPECT_NE(fieldOf(scheme1Authorization(kKeys, path, "Term-Id=", body, "1700000000", "1"), "Signature"),
            fieldOf(scheme1Authorization(kKeys, path, extra, body, "1700000000", "1"), "Signature"));
  EXPECT_EQ(scheme1Authorization(Scheme1KeyPair{}, path, extra, body, "1700000000", "1"), "");
}

TEST(Scheme1Signature, SignRequestStampsClockAndRandomNonce) {
  vutil::ManualClock clock(1704067200500);
  vutil::ScopedClockOverride useClock(clock);
  const auto body = std::make_shared<std::string>("{}");
  const std::string value = SignRequest(kKeys, "/biz/v1/getDeviceConfig", "Term-Id=", body);
  EXPECT_EQ(fieldOf(value, "Timestamp"), "1704067200");
  const std::string nonce = fieldOf(value, "Nonce");
  EXPECT_EQ(fieldOf(value, "Signature"),
            oracleSignature("/biz/v1/getDeviceConfig", "Term-Id=", "{}", "1704067200", nonce));
  // A null body signs as empty bytes.
  const std::string bodiless = SignRequest(kKeys, "/x", "Term-Id=", nullptr);
  EXPECT_EQ(bodiless, scheme1Authorization(kKeys, "/x", "Term-Id=", "", "1704067200", fieldOf(bodiless, "Nonce")));
  EXPECT_EQ(SignRequest(Scheme1KeyPair{}, "/x", "Term-Id=", body), "");
}

TEST(Scheme1Signature, NoncesAreDecimalBelowTenToTheSixteenthAndDistinct) {
  std::set<std::string> seen;
  int sixteenDigits = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string nonce = makeScheme1Nonce();
    ASSERT_FALSE(nonce.empty());
    ASSERT_LE(nonce.size(), 16u);
    ASSERT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
    ASSERT_TRUE(nonce == "0" || nonce.front() != '0') << nonce;
    if (nonce.size() == 16) ++sixteenDigits;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 5000u);
  // Nine in ten uniform draws below 10^16 have sixteen digits.
  EXPECT_GT(sixteenDigits, 4300);
}

TEST(BasicCloudQuery, ExtraInfoAndClientInfo) {
  EXPECT_EQ(BuildExtraInfo("", ""), "Term-Id=");
  EXPECT_EQ(BuildExtraInfo("tok", "t-1"), "Account-Token=tok,Term-Id=t-1");
  EXPECT_EQ(BuildExtraInfo("", "t-1"), "Term-Id=t-1");

  std::string out = "x";
  appendQueryParam(false, "k", "", out);
  EXPECT_EQ(out, "x");
  appendQueryParam(false, "k", "a b&c", out);
  EXPECT_EQ(out, "x&k=a%20b%26c");

  BasicCloudClientInfo info{"", "term", "linux", "1.2", "", "zh-CN", "pc"};
  const std::string query = buildClientInfoQuery(info);
  EXPECT_EQ(query, "&ospf=linux&appVer=1.2&locale=zh-CN&model=pc");
  info.appType = "3";
  EXPECT_EQ(buildClientInfoQuery(info), "appType=3&ospf=linux&appVer=1.2&locale=zh-CN&model=pc");

  std::string path = "/biz/v1/x";
  appendClientInfoQuery(path, query);
  EXPECT_EQ(path, "/biz/v1/x?&ospf=linux&appVer=1.2&locale=zh-CN&model=pc");
  appendClientInfoQuery(path, query);  // already there: not again
  EXPECT_EQ(path, "/biz/v1/x?&ospf=linux&appVer=1.2&locale=zh-CN&model=pc");
  std::string withQuery = "/biz/v1/x?token=t";
  appendClientInfoQuery(withQuery, "appType=3");
  EXPECT_EQ(withQuery, "/biz/v1/x?token=t&appType=3");
}

TEST(BasicCloudQuery, TokenAndShareAreSetOnceAndEncoded) {
  struct Case {
    const char* path;
    const char* token;
    const char* shareId;
    int32_t noTokenQuery;
    const char* expected;
  };
  const Case cases[] = {
      {"/biz/v1/passthrough", "t&1", "", 0, "/biz/v1/passthrough?token=t%261"},
      {"/biz/v1/passthrough?a=1", "t", "", 0, "/biz/v1/passthrough?a=1&token=t"},
      {"/biz/v1/passthrough", "t", "", 1, "/biz/v1/passthrough"},
      {"/biz/v1/passthrough", "", "", 0, "/biz/v1/passthrough"},
      {"/biz/v1/passthroughForShare", "t", "s 1", 1, "/biz/v1/passthroughForShare?shareId=s%201&sharerToken=t"},
      {"/biz/v1/passthroughForShare?a=1", "t", "s", 0, "/biz/v1/passthroughForShare?a=1&shareId=s&sharerToken=t"},
      {"/biz/v1/passthroughForShare", "", "s", 0, "/biz/v1/passthroughForShare"},
      {"", "", "", 0, "/"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    applyBasicCloudTokenQuery(path, c.token, c.shareId, c.noTokenQuery);
    EXPECT_EQ(path, c.expected);
    applyBasicCloudTokenQuery(path, c.token, c.shareId, c.noTokenQuery);  // a retry
    EXPECT_EQ(path, c.expected);
  }
  std::string renewed = "/p?token=old";
  applyBasicCloudTokenQuery(renewed, "new", "", 0);
  EXPECT_EQ(renewed, "/p?token=new");
}

TEST(PrepareBasicCloudRequest, SignsThePreparedPathWithTheBuildKeys) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock(clock);
  vutil::BuildConfig config = vutil::buildConfig();
  config.scheme1AccessKey = kKeys.accessKey;
  config.scheme1SecretKey = kKeys.secretKey;
  vutil::ScopedBuildConfigOverride useKeys(config);

  BasicCloudPrepareInput input;
  input.accountToken = "acct";
  input.termId = "t-9";
  input.clientInfoQuery = "appType=3&ospf=linux";
  input.keys = scheme1KeysFromBuildConfig();
  HTTPRequest request;
  request.path = "/biz/v1/getDeviceStatus";
  request.body = std::make_shared<std::string>(R"({"deviceId":"d"})");
  request.SetHeader("User-Agent", "mine");
  ASSERT_EQ(prepareBasicCloudRequest(request, input), 0);
  EXPECT_EQ(request.path, "/biz/v1/getDeviceStatus?token=acct&appType=3&ospf=linux");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.GetHeader("X-ExtraInfo"), "Account-Token=acct,Term-Id=t-9");
  EXPECT_EQ(request.GetHeader("User-Agent"), "mine");
  EXPECT_EQ(request.GetHeader("Connection"), "keep-alive");
  const std::string authorization = request.GetHeader("X-Authorization");
  EXPECT_EQ(fieldOf(authorization, "AccessKey"), kKeys.accessKey);
  EXPECT_EQ(fieldOf(authorization, "Signature"),
            oracleSignature(request.path, "Account-Token=acct,Term-Id=t-9", *request.body, "1704067200",
                            fieldOf(authorization, "Nonce")));

  // A re-offer prepares again without growing the path.
  ASSERT_EQ(prepareBasicCloudRequest(request, input), 0);
  EXPECT_EQ(request.path, "/biz/v1/getDeviceStatus?token=acct&appType=3&ospf=linux");

  // Texts from messages reach "X-ExtraInfo" as they are: CR or LF refuses.
  BasicCloudPrepareInput bad = input;
  bad.termId = "t\r\nX-Evil: 1";
  HTTPRequest refused;
  EXPECT_EQ(prepareBasicCloudRequest(refused, bad), kErrUnsafeRequestText);
}

}  // namespace
}  // namespace vnet::gateway
