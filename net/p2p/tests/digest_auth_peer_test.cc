// Digest answers against the simulated LAN device, which checks them from
// its own copy of the password and the test's scramble texts: every
// challenge shape it sends, for GET and POST, on one kept connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/build_config.h"
#include "foundation/result_codes.h"
#include "net/aio/manager.h"
#include "net/aio/tests/http_test_recorder.h"
#include "net/p2p/signalling/digest_auth.h"
#include "net/p2p/signalling/p2p_http_client.h"
#include "net/p2p/tests/digest_scramble_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_support.h"

namespace vnet::p2p {
namespace {

using vnet::aio::test::HttpRecorder;

// One simulated device serves the whole suite, while each test gets its own recorder and
// connection. The device's output therefore keeps growing from test to test, which is why Exchange
// compares counts instead of expecting a fixed number of verdicts.
class DigestDeviceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vnet::aio::createAioManagers();
    // The password holds a two-byte UTF-8 character, so bytes above ASCII go through the scramble
    // too. The scramble option carries the same texts as configWithScramble, without which the two
    // sides would compute different digests.
    sim_ = new zeltest::SimProcess(
        {"device", "--digest-user=admin", "--digest-password=s3cr\xC3\xA9t!", test::simScrambleOption()});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // A fatal failure here keeps the test body from running against a device that never started.
  void SetUp() override { ASSERT_TRUE(sim_->ready()) << sim_->error(); }

  // A connected client kept open across responses, as the LAN protocols use it.
  std::shared_ptr<P2PHTTPClient> Connect() {
    auto client = makeP2PHTTPClient(vnet::aio::kTransportTcp, vnet::aio::makeSignalRunnerSpec());
    client->keepConnection = true;
    client->SetCallbacks(HttpRecorder::CallbacksFor(recorder_), false);
    EXPECT_EQ(client->Connect("127.0.0.1", sim_->Port("device-digest")), 0);
    // A zero from Connect only means the attempt has begun; the recorder tells when the connection
    // is up.
    EXPECT_TRUE(zeltest::waitFor([&] { return recorder_->connected.load(); }));
    return client;
  }

  // Sends and waits for the answer's status.
  int Exchange(P2PHTTPClient& client, const std::string& method, const std::string& target) {
    // Both counts are taken before sending, so an answer or verdict that arrives quickly still
    // counts as new.
    const size_t before = recorder_->Count();
    const size_t verdictsBefore = Verdicts().size();
    const std::string body = method == "POST" ? R"({"method":"get"})" : "";
    // Returns -1 when the request is not sent and -2 when no delivery comes or an error was
    // recorded, so neither can be mistaken for an HTTP status.
    if (client.SendRequest(method, target, body.empty() ? nullptr : body.data(), static_cast<int>(body.size())) < 0) {
      return -1;
    }
    if (!recorder_->WaitDeliveries(before + 1) || !recorder_->Errors().empty()) return -2;
    // Only targets under /digest/ are waited on for a verdict; for /not-digest the wait is skipped
    // and lastVerdict_ keeps its earlier value.
    if (target.rfind("/digest/", 0) == 0) {
      // The device logs its verdict before it answers; the line may still be on its way.
      zeltest::waitFor([&] { return Verdicts().size() > verdictsBefore; }, 3000);
      const auto verdicts = Verdicts();
      // With 4 verdicts before and 5 now, the fifth is taken. If none came in time the text is
      // emptied, so an older verdict cannot satisfy the caller's check.
      lastVerdict_ = verdicts.size() > verdictsBefore ? verdicts.back() : "";
    }
    return client.GetStatusCode().statusCode;
  }

  // The device's verdicts logged so far.
  std::vector<std::string> Verdicts() {
    std::vector<std::string> out;
    for (const std::string& line : sim_->OutputLines()) {
      if (line.rfind("device-digest ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  static zeltest::SimProcess* sim_;
  std::shared_ptr<HttpRecorder> recorder_ = std::make_shared<HttpRecorder>();
  std::string lastVerdict_;
};

zeltest::SimProcess* DigestDeviceTest::sim_ = nullptr;

TEST_F(DigestDeviceTest, TheDeviceAcceptsEveryChallengeShape) {
  // Stays in force until the end of the test, since answerDigestChallenge takes no scramble
  // argument and refuses without these settings.
  vutil::ScopedBuildConfigOverride scramble(test::configWithScramble());
  struct Case {
    const char* variant;
    const char* method;
    const char* user;
    const char* password;
  };
  const std::vector<Case> cases = {
      {"plain", "POST", "admin", "s3cr\xC3\xA9t!"},
      {"plain", "GET", "admin", "s3cr\xC3\xA9t!"},
      {"quoted-commas", "GET", "admin", "s3cr\xC3\xA9t!"},
      {"unquoted-last", "POST", "admin", "s3cr\xC3\xA9t!"},
      {"md5-sess", "GET", "admin", "s3cr\xC3\xA9t!"},
      {"md5-sess-upper", "GET", "admin", "s3cr\xC3\xA9t!"},
      {"auth-int", "POST", "admin", "s3cr\xC3\xA9t!"},
      {"no-qop", "GET", "admin", "s3cr\xC3\xA9t!"},
      {"qop-list", "GET", "admin", "s3cr\xC3\xA9t!"},
      {"plain", "GET", "guest", ""},  // an empty password still scrambles to 15 characters
  };
  auto client = Connect();
  for (const Case& c : cases) {
    // The variant picks the challenge through the path: "md5-sess" gives
    // /digest/md5-sess/stream?channel=1.
    const std::string target = std::string("/digest/") + c.variant + "/stream?channel=1";
    // The previous round's Authorization header would otherwise go out with this request, which
    // has to be unauthenticated to draw a fresh 401.
    client->ClearRequestHeaders();
    ASSERT_EQ(Exchange(*client, c.method, target), 401) << c.variant;
    vnet::npm::P2PParams params;
    params.username = c.user;
    params.password = c.password;
    ASSERT_EQ(answerDigestChallenge(&params, client.get(), c.method), vutil::kOk) << c.variant;
    // Method and target must match the challenged request, because both enter the digest.
    EXPECT_EQ(Exchange(*client, c.method, target), 200) << c.variant << " " << c.method << " " << lastVerdict_;
    EXPECT_NE(lastVerdict_.find(R"("verdict": "accepted")"), std::string::npos) << lastVerdict_;
  }
}

TEST_F(DigestDeviceTest, AWrongPasswordOrNoScrambleIsNotAccepted) {
  auto client = Connect();
  vnet::npm::P2PParams params;
  params.username = "admin";
  params.password = "wrong";
  {
    vutil::ScopedBuildConfigOverride scramble(test::configWithScramble());
    ASSERT_EQ(Exchange(*client, "GET", "/digest/plain/x"), 401);
    // A wrong password still gives kOk: the answer is built locally, and only the device can find
    // the mismatch.
    ASSERT_EQ(answerDigestChallenge(&params, client.get(), "GET"), vutil::kOk);
    EXPECT_EQ(Exchange(*client, "GET", "/digest/plain/x"), 401);
    EXPECT_NE(lastVerdict_.find("wrong response"), std::string::npos) << lastVerdict_;
  }
  // Without scramble texts no credential is sent at all.
  client->ClearRequestHeaders();
  params.password = "s3cr\xC3\xA9t!";
  ASSERT_EQ(Exchange(*client, "GET", "/digest/plain/x"), 401);
  EXPECT_EQ(answerDigestChallenge(&params, client.get(), "GET"), kErrDigestNoScramble);
  // The headers were cleared after the earlier, wrong answer, so a count of 0 shows that the
  // refused call added nothing.
  EXPECT_EQ(client->GetRequestHeaders().count("Authorization"), 0u);

  EXPECT_EQ(answerDigestChallenge(nullptr, client.get(), "GET"), vutil::kErrP2PMissingObject);
  EXPECT_EQ(answerDigestChallenge(&params, nullptr, "GET"), vutil::kErrP2PMissingObject);
  // A response without a challenge.
  ASSERT_EQ(Exchange(*client, "GET", "/not-digest"), 404);
  // The scramble texts are still absent here, yet the result is not kErrDigestNoScramble: a
  // missing challenge is reported first.
  EXPECT_EQ(answerDigestChallenge(&params, client.get(), "GET"), vutil::kErrP2PNoResponse);
}

}  // namespace
}  // namespace vnet::p2p
