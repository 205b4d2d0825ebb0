// The cloud API service against the simulated platform over loopback TLS:
// the platform recomputes every signature from its own copy of the keys.
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/result_codes.h"
#include "net/gateway/tests/cloud_sim_fixture.h"
#include "net/gateway/zel_cloud_service.h"

namespace vnet::gateway {
namespace {

using test::CloudSimTest;
using test::Completions;

constexpr const char* kKey = "service.zelAPICloud";
constexpr const char* kPath = "/wexa/open/resource/v1/getPagedRootRegions";
constexpr const char* kAccessKey = "zelsim-api-access-key";
constexpr const char* kSecretKey = "zelsim-api-secret-key-do-not-ship";

// Every send needs an object of its own, because the service writes the method, the headers and
// the signature into the request it is given.
std::shared_ptr<ZELCloudRequest> regionsRequest() {
  auto request = std::make_shared<ZELCloudRequest>();
  request->timeoutMs = ZELCloudRequest::kTimeoutMs;
  request->path = kPath;
  request->body = std::make_shared<std::string>(R"({"limit":10,"needDevNum":1,"start":0})");
  return request;
}

class ZELCloudServiceTest : public CloudSimTest {
 protected:
  // The service is registered before its credentials are posted, since the post finds it by its
  // key. Each call puts a new service with an empty adaptor under the same key, so a case in a
  // loop does not inherit the credentials of the case before.
  void Register(int32_t authMode, const std::string& secretKey) {
    service_ = makeZELCloudService(kHost, Port("cloud-api"));
    gateway_->RegisterService(kKey, service_);
    auto credentials = std::make_shared<ZELAPICloudMsg>();
    credentials->AK = kAccessKey;
    credentials->SK = secretKey;
    credentials->terminalId = "0f3c2a9e-terminal";
    credentials->authMode = authMode;
    gateway_->PostServiceConfig(kKey, credentials);
  }

  std::shared_ptr<ZELCloudService> service_;
};

TEST_F(ZELCloudServiceTest, PlatformVerifiesTheSignatureAndAnswersOnTheGatewayThread) {
  struct Case {
    const char* name;
    int32_t authMode;
    const char* secretKey;
    int status;
    int errorCode;
  };
  // Mode 0 takes the default branch of prepareCloudApiRequest, so that request leaves without
  // X-Authorization although a secret key was posted.
  const Case cases[] = {
      {"signed", 2, kSecretKey, 200, 0},
      // A failed check is the platform's answer, not a transport failure:
      // the business layer's response check turns it into the failure.
      {"wrong secret", 2, "not-the-secret", 401, -20001},
      {"no credentials yet", 0, kSecretKey, 401, -20001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log check below expects exactly one request, so the platform's records must start empty
    // for each case.
    ASSERT_TRUE(test::simControl(ControlPort(), "POST", "/__sim/reset").is_object());
    Register(c.authMode, c.secretKey);
    Completions done;
    gateway_->SendRequest(kKey, regionsRequest(), done.Handler());
    ASSERT_TRUE(done.WaitFor(1));
    const auto outcome = done.All().at(0);
    // Code 0 is expected for the 401 cases too: the service reports that an answer arrived, and
    // the refusal is found only in the status and the body.
    EXPECT_EQ(outcome.error.code, 0);
    EXPECT_EQ(outcome.thread, "ServiceGateway");
    EXPECT_EQ(outcome.status(), c.status);
    ASSERT_TRUE(outcome.body);
    const auto answer = nlohmann::json::parse(*outcome.body);
    EXPECT_EQ(answer["error_code"], c.errorCode);
    if (c.errorCode == 0) {
      EXPECT_EQ(answer["result"]["total"], 2);
    }

    const auto log = Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["target"], kPath);
    const std::string authorization = HeaderOf(log[0], "X-Authorization");
    if (c.authMode == 0) {
      EXPECT_EQ(authorization, "");
    } else {
      // The leading comma is part of the match because the terminal id is the last field, appended
      // as ",TerminalId=" and the unencoded text.
      EXPECT_NE(authorization.find(",TerminalId=0f3c2a9e-terminal"), std::string::npos) << authorization;
    }
    if (c.status == 200) {
      EXPECT_TRUE(log[0]["refused"].is_null()) << log[0]["refused"];
    }
  }
}

TEST_F(ZELCloudServiceTest, TheFiftyFirstRequestWaitsForAFreeClientAndReusesItsConnection) {
  Register(2, kSecretKey);
  // Holds the gateway thread until all 51 requests are queued, so that they
  // are dispatched in one pass and the 51st finds the pool full.
  auto blocker = std::make_shared<test::RecordingService>();
  std::promise<void> queued;
  // The handler's lambda is stored in a copyable function object, which a plain future could not
  // be captured into, hence the shared one.
  std::shared_future<void> allQueued = queued.get_future().share();
  blocker->onRequest = [allQueued](const GatewayRequestEntry&) { allQueued.wait(); };
  gateway_->RegisterService("test.blocker", blocker);
  // Sent ahead of the 51 requests so that the gateway thread is already held, or will be, before
  // it reaches the first of them.
  gateway_->SendRequest("test.blocker", std::make_shared<Request>(), nullptr);

  zeltest::LogCapture logs;
  Completions done;
  for (int i = 0; i < 51; ++i) gateway_->SendRequest(kKey, regionsRequest(), done.Handler());
  queued.set_value();
  ASSERT_TRUE(done.WaitFor(51));
  // With 50 clients busy, 51 - 50 = 1 request has to wait. A "total[2]" line would mean that a
  // second one found no client.
  EXPECT_EQ(logs.Count("{HS}enqueue request, total[1]"), 1);
  EXPECT_EQ(logs.Count("{HS}enqueue request, total[2]"), 0);
  for (const auto& outcome : done.All()) {
    EXPECT_EQ(outcome.error.code, 0);
    EXPECT_EQ(outcome.status(), 200);
  }
  // The waiting request travels on a connection that was kept alive; had it opened its own, the
  // count would be 51.
  EXPECT_EQ(Stats()["handshakes"]["cloud-api"], 50);
}

// Nothing holds the gateway thread here, so clients may come free before the pool is full. The
// handshake count is therefore an upper bound and not an exact number.
TEST_F(ZELCloudServiceTest, AThousandKeptAliveRequestsCostAtMostFiftyHandshakes) {
  Register(2, kSecretKey);
  Completions done;
  constexpr size_t kCount = 1000;
  for (size_t i = 0; i < kCount; ++i) gateway_->SendRequest(kKey, regionsRequest(), done.Handler());
  ASSERT_TRUE(done.WaitFor(kCount, 120000)) << done.Count();
  size_t good = 0;
  size_t offThread = 0;
  for (const auto& outcome : done.All()) {
    good += outcome.error.code == 0 && outcome.status() == 200 ? 1 : 0;
    offThread += outcome.thread != "ServiceGateway" ? 1 : 0;
  }
  EXPECT_EQ(good, kCount);
  EXPECT_EQ(offThread, 0u);
  // The count of 1000 could also be reached if one completion ran twice and another were lost;
  // this check rules that out.
  EXPECT_EQ(done.Repeated(), 0u);
  const auto stats = Stats();
  EXPECT_EQ(stats["requests"], kCount);
  EXPECT_LE(stats["handshakes"]["cloud-api"].get<int>(), 50);
}

// The cast to ZELCloudRequest fails before the request is prepared, so the platform must not see
// it at all.
TEST_F(ZELCloudServiceTest, OnlyCloudRequestsAreAccepted) {
  Register(2, kSecretKey);
  Completions done;
  auto plain = std::make_shared<HTTPRequest>();
  plain->path = kPath;
  gateway_->SendRequest(kKey, plain, done.Handler());
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.All()[0].error.code, vutil::kErrUnsupportedRequest);
  EXPECT_EQ(Requests().size(), 0u);
}

}  // namespace
}  // namespace vnet::gateway
