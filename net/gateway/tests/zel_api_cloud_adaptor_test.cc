#include "net/gateway/zel_api_cloud_adaptor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "net/gateway/tests/openssl_oracle.h"

namespace vnet::gateway {
namespace {

using gatewaytest::fieldOf;
using gatewaytest::hexOfText;
using gatewaytest::opensslDigestHex;
using gatewaytest::opensslHmacHex;

// The signature as the platform recomputes it, every digest by openssl.
std::string oracleSignature(const std::string& sk, const std::string& timestamp, const std::string& method,
                            const std::string& pathOnly, const std::string& body) {
  const std::string toSign = "HmacSHA256\n" + timestamp + "\n" + method + " " + pathOnly + " veltrix_request\n" +
                             opensslDigestHex("sha256", body);
  const std::string k1 = opensslHmacHex("sha256", hexOfText(sk), timestamp);
  const std::string k2 = opensslHmacHex("sha256", k1, pathOnly);
  const std::string k3 = opensslHmacHex("sha256", k2, "veltrix");
  return opensslHmacHex("sha256", k3, toSign);
}

ZELAPICloudCredentials signingCredentials() {
  return ZELAPICloudCredentials{"ak-0001", "sk-secret-0001", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "", 2};
}

TEST(Scheme2Signature, MatchesAnIndependentComputationAndIgnoresTheQuery) {
  Scheme2Input input;
  input.accessKey = "ak-0001";
  input.secretKey = "sk-secret-0001";
  input.terminalId = "tid-9";
  input.method = "POST";
  input.path = "/wexa/open/resource/v1/getPagedRootRegions?page=1&size=20";
  input.body = R"({"pageNum":1,"pageSize":20})";
  input.timestamp = "1700000000";
  input.nonce = "abcdefghijABCDEFGHIJ0123456789xy";

  const std::string signature = oracleSignature(input.secretKey, input.timestamp, "POST",
                                                "/wexa/open/resource/v1/getPagedRootRegions", input.body);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_EQ(buildScheme2Authorization(input),
            "Timestamp=1700000000,Nonce=abcdefghijABCDEFGHIJ0123456789xy,"
            "AccessKey=ak-0001,Signature=" +
                signature + ",TerminalId=tid-9");

  // The query string is not signed; the path, body and time stamp are.
  Scheme2Input noQuery = input;
  noQuery.path = "/wexa/open/resource/v1/getPagedRootRegions";
  EXPECT_EQ(fieldOf(buildScheme2Authorization(noQuery), "Signature"), signature);
  for (auto change : {+[](Scheme2Input& i) { i.path = "/wexa/open/resource/v1/other"; },
                      +[](Scheme2Input& i) { i.body = "{}"; }, +[](Scheme2Input& i) { i.timestamp = "1700000001"; },
                      +[](Scheme2Input& i) { i.secretKey = "sk-secret-0002"; }}) {
    Scheme2Input changed = input;
    change(changed);
    EXPECT_NE(fieldOf(buildScheme2Authorization(changed), "Signature"), signature);
  }

  // An empty terminal id is still written; a missing key gives nothing.
  Scheme2Input noTerminal = input;
  noTerminal.terminalId.clear();
  EXPECT_TRUE(buildScheme2Authorization(noTerminal).ends_with(",TerminalId="));
  Scheme2Input noKey = input;
  noKey.secretKey.clear();
  EXPECT_EQ(buildScheme2Authorization(noKey), "");
}

TEST(ZELAPICloudAdaptor, SignsTheRequestAsItStandsAtTheClockSecond) {
  vutil::ManualClock clock(1704067200999);
  vutil::ScopedClockOverride useClock(clock);
  ZELAPICloudAdaptor adaptor;
  ASSERT_TRUE(adaptor.SetCredentials(signingCredentials()));

  auto request = std::make_shared<ZELCloudRequest>();
  request->method = "POST";
  request->path = "/vms/open/deviceConfig/v1/deletePreset?x=1";
  request->body = std::make_shared<std::string>(R"({"deviceId":"d1"})");
  const std::string value = adaptor.BuildAuthorization(request);
  EXPECT_EQ(fieldOf(value, "Timestamp"), "1704067200");
  EXPECT_EQ(fieldOf(value, "AccessKey"), "ak-0001");
  EXPECT_EQ(fieldOf(value, "TerminalId"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  EXPECT_EQ(fieldOf(value, "Signature"), oracleSignature("sk-secret-0001", "1704067200", "POST",
                                                         "/vms/open/deviceConfig/v1/deletePreset", *request->body));
  // The five parts, in this order, nothing else.
  EXPECT_TRUE(value.starts_with("Timestamp=1704067200,Nonce="));
  EXPECT_EQ(value.find(",AccessKey="), 27u + 32u);
  EXPECT_EQ(std::count(value.begin(), value.end(), ','), 4);

  // Nothing to sign with, or nothing to sign.
  auto noBody = std::make_shared<ZELCloudRequest>();
  noBody->path = request->path;
  EXPECT_EQ(adaptor.SignHmacSha256(noBody), "");
  EXPECT_EQ(adaptor.SignHmacSha256(std::shared_ptr<Request>()), "");
  EXPECT_EQ(adaptor.SignHmacSha256(std::make_shared<Request>()), "");
  ZELAPICloudAdaptor withoutSecret;
  auto credentials = signingCredentials();
  credentials.SK.clear();
  withoutSecret.SetCredentials(credentials);
  EXPECT_EQ(withoutSecret.SignHmacSha256(request), "");
}

// The adaptor keeps the key it signs with between requests; each signature
// must still be the one of its own second, path, body and secret key.
TEST(ZELAPICloudAdaptor, EachSignatureFollowsItsSecondPathBodyAndKey) {
  vutil::ManualClock clock(1704067200100);
  vutil::ScopedClockOverride useClock(clock);
  ZELAPICloudAdaptor adaptor;
  ASSERT_TRUE(adaptor.SetCredentials(signingCredentials()));
  std::string sk = "sk-secret-0001";
  const struct {
    int64_t advanceMs;
    const char* path;
    const char* body;
    const char* newSecret;  // set before signing, or null
  } steps[] = {
      {0, "/a/v1/one", "{}", nullptr},
      {200, "/a/v1/one?page=2", R"({"n":1})", nullptr},  // same second and path, another body
      {800, "/a/v1/one", "{}", nullptr},                 // the next second
      {0, "/a/v1/two", "{}", nullptr},                   // another path
      {0, "/a/v1/two", "{}", "sk-secret-0002"},          // new credentials
      {0, "/a/v1/one", "{}", nullptr},                   // back to an earlier path
  };
  for (const auto& step : steps) {
    clock.AdvanceMs(step.advanceMs);
    if (step.newSecret != nullptr) {
      ZELAPICloudCredentials credentials = signingCredentials();
      credentials.SK = sk = step.newSecret;
      ASSERT_TRUE(adaptor.SetCredentials(credentials));
    }
    HTTPRequest request;
    request.method = "POST";
    request.path = step.path;
    request.body = std::make_shared<std::string>(step.body);
    const std::string value = adaptor.SignHmacSha256(request);
    const std::string timestamp = std::to_string(vutil::systemClockMs() / 1000);
    EXPECT_EQ(fieldOf(value, "Timestamp"), timestamp);
    EXPECT_EQ(fieldOf(value, "Signature"),
              oracleSignature(sk, timestamp, "POST", pathWithoutQuery(step.path), step.body))
        << step.path << " at " << timestamp;
  }
}

TEST(ZELAPICloudAdaptor, AuthorizationByModeAndCredentialChecks) {
  auto request = std::make_shared<ZELCloudRequest>();
  request->body = std::make_shared<std::string>("{}");
  ZELAPICloudAdaptor adaptor;
  EXPECT_EQ(adaptor.GetAuthMode(), 0);
  EXPECT_EQ(adaptor.BuildAuthorization(request), "");

  ZELAPICloudCredentials token{"ak", "sk", "tid", "tok-1", 1};
  ASSERT_TRUE(adaptor.SetCredentials(token));
  EXPECT_EQ(adaptor.BuildAuthorization(request), "tok-1");
  token.authMode = 7;
  ASSERT_TRUE(adaptor.SetCredentials(token));
  EXPECT_EQ(adaptor.BuildAuthorization(request), "");

  // Texts that go into the header as they are must not break it; a refused
  // record leaves the earlier one in force.
  for (const std::string& bad : {std::string("ak\r\nX-Evil: 1"), std::string("ak\n"), std::string("a\0k", 3)}) {
    ZELAPICloudCredentials refused = signingCredentials();
    refused.AK = bad;
    EXPECT_FALSE(adaptor.SetCredentials(refused));
    refused = signingCredentials();
    refused.terminalId = bad;
    EXPECT_FALSE(adaptor.SetCredentials(refused));
  }
  EXPECT_EQ(adaptor.GetAuthMode(), 7);
}

TEST(ZELAPICloudAdaptor, NoncesAreUniformOverTheAlphabetAndIndependent) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr int kDraws = 10000;
  std::set<std::string> seen;
  std::array<int, 256> counts{};
  for (int i = 0; i < kDraws; ++i) {
    const std::string nonce = ZELAPICloudAdaptor::MakeNonce();
    ASSERT_EQ(nonce.size(), 32u);
    for (unsigned char c : nonce) {
      ASSERT_NE(alphabet.find(static_cast<char>(c)), std::string::npos) << nonce;
      ++counts[c];
    }
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kDraws));
  // 320000 characters, about 5161 each (sd about 71). Reducing a byte modulo
  // 62 without rejection would give the first eight characters 25 % more.
  const double expected = 32.0 * kDraws / 62;
  for (char c : alphabet) {
    EXPECT_GT(counts[static_cast<unsigned char>(c)], expected * 0.92) << c;
    EXPECT_LT(counts[static_cast<unsigned char>(c)], expected * 1.08) << c;
  }
}

TEST(PrepareCloudApiRequest, SignedRequestHeadersAndOverwriteRules) {
  vutil::ManualClock clock;
  vutil::ScopedClockOverride useClock(clock);
  ZELAPICloudAdaptor adaptor;
  ASSERT_TRUE(adaptor.SetCredentials(signingCredentials()));
  const CloudApiServiceEndpoint endpoint{"https://localhost", 18443};

  ZELCloudRequest request;
  request.path = "/wexa/open/resource/v1/getPagedRootRegions";
  request.SetHeader("Content-Type", "text/plain");
  request.SetHeader("Connection", "close");
  ASSERT_EQ(prepareCloudApiRequest(request, adaptor, "", endpoint), 0);
  EXPECT_EQ(request.method, "POST");
  ASSERT_TRUE(request.body);
  EXPECT_EQ(*request.body, "{}");  // a bodiless request is signed over "{}"
  const std::string authorization = request.GetHeader("X-Authorization");
  EXPECT_EQ(fieldOf(authorization, "Signature"),
            oracleSignature("sk-secret-0001", "1704067200", "POST", request.path, "{}"));
  EXPECT_EQ(request.GetHeader("User-Agent"), "VELTRIX APP");
  EXPECT_EQ(request.GetHeader("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(request.GetHeader("Connection"), "keep-alive");
  EXPECT_EQ(request.GetHeader("Referer"), "https://localhost:18443");
  EXPECT_EQ(request.headers.count("Cookie"), 0u);

  // A second preparation (a retry) signs afresh and keeps a caller's agent.
  request.SetHeader("User-Agent", "mine");
  ASSERT_EQ(prepareCloudApiRequest(request, adaptor, "cookie-1", CloudApiServiceEndpoint{"cloud.zelsim.test", 443}), 0);
  EXPECT_EQ(request.GetHeader("User-Agent"), "mine");
  EXPECT_EQ(request.GetHeader("Cookie"), "cookie-1");
  EXPECT_EQ(request.GetHeader("Referer"), "https://cloud.zelsim.test:443");
  EXPECT_NE(fieldOf(request.GetHeader("X-Authorization"), "Nonce"), fieldOf(authorization, "Nonce"));
  EXPECT_EQ(request.path, "/wexa/open/resource/v1/getPagedRootRegions");
}

TEST(PrepareCloudApiRequest, TokenModeAndNoCredentials) {
  const CloudApiServiceEndpoint endpoint{"https://localhost", 18443};
  ZELCloudRequest unsignedRequest;
  unsignedRequest.path = "/a";
  ZELAPICloudAdaptor none;
  ASSERT_EQ(prepareCloudApiRequest(unsignedRequest, none, "", endpoint), 0);
  EXPECT_EQ(unsignedRequest.headers.count("X-Authorization"), 0u);
  EXPECT_EQ(unsignedRequest.path, "/a");
  EXPECT_EQ(unsignedRequest.body, nullptr);

  ZELAPICloudAdaptor adaptor;
  ASSERT_TRUE(adaptor.SetCredentials(ZELAPICloudCredentials{"", "", "", "t&k=1 x", 1}));
  struct Case {
    const char* path;
    const char* expected;
  };
  for (const Case c : {Case{"/a", "/a?accessToken=t%26k%3d1%20x"}, Case{"/a?b=1", "/a?b=1&accessToken=t%26k%3d1%20x"},
                       Case{"/a?accessToken=old&b=1", "/a?accessToken=t%26k%3d1%20x&b=1"}}) {
    ZELCloudRequest request;
    request.path = c.path;
    ASSERT_EQ(prepareCloudApiRequest(request, adaptor, "", endpoint), 0);
    EXPECT_EQ(request.path, c.expected);
    ASSERT_EQ(prepareCloudApiRequest(request, adaptor, "", endpoint), 0);  // a retry appends nothing
    EXPECT_EQ(request.path, c.expected);
    EXPECT_EQ(request.headers.count("X-Authorization"), 0u);
  }
}

TEST(PrepareCloudApiRequest, RefusesTextsThatWouldBreakTheHead) {
  ZELAPICloudAdaptor adaptor;
  const CloudApiServiceEndpoint endpoint{"https://localhost", 18443};
  ZELCloudRequest cookie;
  EXPECT_EQ(prepareCloudApiRequest(cookie, adaptor, "c\r\nX-Evil: 1", endpoint), kErrUnsafeRequestText);
  ZELCloudRequest path;
  path.path = "/a\r\nHost: evil";
  EXPECT_EQ(prepareCloudApiRequest(path, adaptor, "", endpoint), kErrUnsafeRequestText);
  ZELCloudRequest header;
  header.SetHeader("User-Agent", std::string("ua\0x", 4));
  EXPECT_EQ(prepareCloudApiRequest(header, adaptor, "", endpoint), kErrUnsafeRequestText);
}

}  // namespace
}  // namespace vnet::gateway
