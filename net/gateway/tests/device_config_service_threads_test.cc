// The device-configuration service inside a running gateway: per-device
// queueing, request-type order, routing failures, cancellation and the
// completion thread, with a passthrough double that the test answers from
// its own thread (as the cloud passthrough answers from a runner thread).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/tests/completion_recorder.h"
#include "tests/support/test_support.h"

namespace vnet::gateway {
namespace {

using test::CompletionRecorder;

// Holds what the service hands it until the test answers.
class HeldPassthrough : public DevicePassthroughProtocol, public DeviceCloudCacheProtocol {
 public:
  struct Call {
    uint32_t id;
    RequestPtr request;
    RequestDelegate delegate;
  };

  void Request(uint32_t id, RequestPtr request, RequestDelegate delegate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{id, std::move(request), std::move(delegate)});
  }

  std::vector<uint32_t> Ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> ids;
    for (const auto& c : calls_) ids.push_back(c.id);
    return ids;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  bool WaitSize(size_t n) {
    return zeltest::waitFor([&] { return Size() >= n; });
  }
  // Answers the call of request id with body, on the calling thread.
  void Answer(uint32_t id, int32_t code = 0, const std::string& body = "answer") {
    RequestDelegate delegate;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& c : calls_) {
        if (c.id == id) delegate = c.delegate;
      }
    }
    delegate.Complete(id, Error{code, 0}, nullptr, std::make_shared<std::string>(body));
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Runs a function on the gateway thread: the only thread on which the
// service's cancel operations may be called.
struct RunRequest : Request {
  std::function<void()> fn;
};
class RunService : public Service {
 public:
  int64_t NextTimeout() override { return 3600; }
  void SendRequest(GatewayRequestEntry entry) override {
    static_cast<RunRequest&>(*entry.request).fn();
    CompleteOnGateway(entry.delegate, entry.id, Error{}, nullptr, nullptr);
  }
};

std::shared_ptr<ZELDeviceConfigRequest> passthroughRequest(const std::string& deviceId) {
  auto request = std::make_shared<ZELDeviceConfigRequest>();
  request->route = DeviceGenericConfigRequest::kRouteCloudPassthrough;
  request->deviceId = deviceId;
  request->body = std::make_shared<std::string>("{}");
  return request;
}

class DeviceConfigServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    passthrough_ = std::make_shared<HeldPassthrough>();
    service_ = DeviceConfigService::Create();
    service_->SetPassthrough(passthrough_);
    gateway_ = std::make_shared<ServiceGateway>();
    gateway_->RegisterService(DeviceConfigService::kServiceKey, service_);
    gateway_->RegisterService("test.run", std::make_shared<RunService>());
    ASSERT_TRUE(gateway_->Start());
  }
  void TearDown() override { gateway_->Stop(); }

  uint32_t Send(std::shared_ptr<Request> request, int32_t type = 1) {
    return gateway_->SendRequestWithType(DeviceConfigService::kServiceKey, std::move(request), type, done_.Handler());
  }
  void RunOnGateway(std::function<void()> fn) {
    auto request = std::make_shared<RunRequest>();
    request->fn = std::move(fn);
    CompletionRecorder ran;
    gateway_->SendRequest("test.run", request, ran.Handler());
    ASSERT_TRUE(ran.WaitCount(1));
  }

  // First, so that it outlives everything that may still complete into it.
  CompletionRecorder done_;
  std::shared_ptr<HeldPassthrough> passthrough_;
  std::shared_ptr<DeviceConfigService> service_;
  std::shared_ptr<ServiceGateway> gateway_;
};

TEST_F(DeviceConfigServiceTest, TwoInFlightPerDeviceAndType2OvertakesWaitingType1) {
  const uint32_t a1 = Send(passthroughRequest("A"));
  const uint32_t a2 = Send(passthroughRequest("A"));
  const uint32_t a3 = Send(passthroughRequest("A"));
  const uint32_t a4 = Send(passthroughRequest("A"));
  const uint32_t a5 = Send(passthroughRequest("A"), 2);
  const uint32_t b1 = Send(passthroughRequest("B"));  // another device never waits for A
  ASSERT_TRUE(passthrough_->WaitSize(3));
  EXPECT_EQ(passthrough_->Ids(), (std::vector<uint32_t>{a1, a2, b1}));

  // Each answer frees one slot; the type-2 request goes first, then the
  // type-1 requests in the order they came.
  const std::vector<std::pair<uint32_t, uint32_t>> steps = {{a1, a5}, {a2, a3}, {a5, a4}};
  size_t started = 3;
  for (const auto& [answered, next] : steps) {
    passthrough_->Answer(answered);
    ASSERT_TRUE(passthrough_->WaitSize(++started)) << "after answering " << answered;
    EXPECT_EQ(passthrough_->Ids().back(), next);
    EXPECT_EQ(passthrough_->Size(), started);  // never a third in flight
  }
  for (uint32_t id : {a3, a4, b1}) passthrough_->Answer(id, -40210, "late");
  ASSERT_TRUE(done_.WaitCount(6));

  for (uint32_t id : {a1, a2, a3, a4, a5, b1}) {
    EXPECT_EQ(done_.Count(id), 1u) << id;
    EXPECT_EQ(done_.Of(id).thread, "ServiceGateway") << id;
  }
  EXPECT_EQ(done_.Of(a1).error.code, 0);
  EXPECT_EQ(*done_.Of(a1).body, "answer");
  // The passthrough's outcome is delivered exactly as it came.
  EXPECT_EQ(done_.Of(b1).error.code, -40210);
  EXPECT_EQ(*done_.Of(b1).body, "late");
}

TEST_F(DeviceConfigServiceTest, RequestsThatCannotBeRoutedFailOnTheGatewayThread) {
  auto zel = [](int32_t route, const std::string& id, const std::string& host) {
    auto r = std::make_shared<ZELDeviceConfigRequest>();
    r->route = route;
    r->deviceId = id;
    r->deviceHost = host;
    return r;
  };
  auto local = zel(0, "D", "127.0.0.1");
  local->localProtocol = 5;
  auto basic = std::make_shared<DeviceConfigRequest>();
  basic->route = 2;
  basic->deviceKey = "K";
  struct Case {
    const char* what;
    std::shared_ptr<Request> request;
    int32_t code;
  } cases[] = {
      {"not a device request", std::make_shared<ZELCloudRequest>(), vutil::kErrUnsupportedRequest},
      {"no key at all", zel(0, "", ""), vutil::kErrNoRequestTarget},
      {"route 0 without host", zel(0, "D", ""), vutil::kErrNoRequestTarget},
      {"route 1 keyed by host only", zel(1, "", "10.0.0.9"), vutil::kErrNoRequestTarget},
      {"route 2 without a cloud cache", basic, vutil::kErrUnsupportedRequest},
      {"unknown route", zel(7, "D", "h"), vutil::kErrUnsupportedRequest},
      {"unknown local protocol", local, vutil::kErrUnsupportedRequest},
  };
  std::vector<uint32_t> ids;
  for (const auto& c : cases) ids.push_back(Send(c.request));
  ASSERT_TRUE(done_.WaitCount(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(done_.Count(ids[i]), 1u) << cases[i].what;
    EXPECT_EQ(done_.Of(ids[i]).error, vutil::classifyErrorCode(cases[i].code)) << cases[i].what;
    EXPECT_EQ(done_.Of(ids[i]).thread, "ServiceGateway") << cases[i].what;
  }
  EXPECT_EQ(passthrough_->Size(), 0u);

  // Once a cache is attached, route 2 reaches it.
  service_->SetCloudCache(passthrough_);
  Send(basic);
  EXPECT_TRUE(passthrough_->WaitSize(1));
}

TEST_F(DeviceConfigServiceTest, FailuresAtDispatchDoNotStrandTheRequestsBehindThem) {
  const uint32_t p1 = Send(passthroughRequest("K"));
  const uint32_t p2 = Send(passthroughRequest("K"));
  ASSERT_TRUE(passthrough_->WaitSize(2));
  // Keyed like the others, but no passthrough object will ever be found for
  // them: each fails the moment it leaves the queue.
  auto unroutable = [] {
    auto r = passthroughRequest("K");
    r->route = 9;
    return r;
  };
  const uint32_t f1 = Send(unroutable());
  const uint32_t f2 = Send(unroutable());
  const uint32_t last = Send(passthroughRequest("K"));

  passthrough_->Answer(p1);
  passthrough_->Answer(p2);
  ASSERT_TRUE(passthrough_->WaitSize(3)) << "the request behind two failures never started";
  EXPECT_EQ(passthrough_->Ids().back(), last);
  passthrough_->Answer(last);
  ASSERT_TRUE(done_.WaitCount(5));
  EXPECT_EQ(done_.Of(f1).error.code, vutil::kErrUnsupportedRequest);
  EXPECT_EQ(done_.Of(f2).error.code, vutil::kErrUnsupportedRequest);
  for (uint32_t id : {p1, p2, f1, f2, last}) EXPECT_EQ(done_.Count(id), 1u) << id;
}

TEST_F(DeviceConfigServiceTest, CancelledRequestsCompleteOnceWithTheCancelCode) {
  auto early = passthroughRequest("C");
  early->MarkCancelled();
  const uint32_t e = Send(early);

  const uint32_t r1 = Send(passthroughRequest("C"));
  const uint32_t r2 = Send(passthroughRequest("C"));
  auto flagged = passthroughRequest("C");
  const uint32_t w1 = Send(flagged);
  const uint32_t w2 = Send(passthroughRequest("C"));
  auto byObject = passthroughRequest("C");
  const uint32_t w3 = Send(byObject);
  const uint32_t w4 = Send(passthroughRequest("C"));
  ASSERT_TRUE(passthrough_->WaitSize(2));
  ASSERT_TRUE(done_.WaitFor(e));

  flagged->MarkCancelled();  // by its owner, while it waits
  RunOnGateway([&] {
    service_->CancelRequest(w2);              // waiting
    service_->CancelRequestObject(byObject);  // waiting
    service_->CancelRequest(r1);              // in flight
    service_->CancelRequest(0x4ffffff);       // unknown: nothing happens
  });
  ASSERT_TRUE(done_.WaitCount(4));
  // r1 is told at once, but keeps its slot until its exchange ends.
  EXPECT_EQ(passthrough_->Size(), 2u);
  passthrough_->Answer(r1);  // dropped
  ASSERT_TRUE(passthrough_->WaitSize(3));
  EXPECT_EQ(passthrough_->Ids().back(), w4);  // w1 was skipped: its flag is set
  passthrough_->Answer(r2);
  passthrough_->Answer(w4);
  ASSERT_TRUE(done_.WaitCount(7));

  const int32_t cancelled = vutil::kErrRequestCancelled;
  const std::pair<uint32_t, int32_t> expected[] = {{e, cancelled},  {r1, cancelled}, {w1, cancelled}, {w2, cancelled},
                                                   {w3, cancelled}, {r2, 0},         {w4, 0}};
  for (const auto& [id, code] : expected) {
    EXPECT_EQ(done_.Count(id), 1u) << id;
    EXPECT_EQ(done_.Of(id).error.code, code) << id;
    EXPECT_EQ(done_.Of(id).thread, "ServiceGateway") << id;
  }
}

TEST_F(DeviceConfigServiceTest, ServiceThatGoesCompletesWhatItStillHolds) {
  const uint32_t r1 = Send(passthroughRequest("G"));
  const uint32_t r2 = Send(passthroughRequest("G"));
  const uint32_t w = Send(passthroughRequest("G"));
  ASSERT_TRUE(passthrough_->WaitSize(2));
  // The gateway applies a posted message before the next request it takes,
  // so w must have reached the service's queue before the service goes.
  RunOnGateway([] {});
  gateway_->UnregisterService(DeviceConfigService::kServiceKey);
  RunOnGateway([] {});  // the registration has been applied
  service_.reset();     // the last reference
  ASSERT_TRUE(done_.WaitCount(3));
  for (uint32_t id : {r1, r2, w}) {
    EXPECT_EQ(done_.Count(id), 1u) << id;
    EXPECT_EQ(done_.Of(id).error.code, vutil::kErrRequestCancelled) << id;
  }
  passthrough_->Answer(r1);  // a late answer finds nothing to complete
  EXPECT_EQ(done_.All().size(), 3u);
}

}  // namespace
}  // namespace vnet::gateway
