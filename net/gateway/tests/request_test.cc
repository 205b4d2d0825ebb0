#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/gateway/request.h"
#include "net/gateway/service.h"
#include "net/gateway/service_gateway.h"

namespace vnet::gateway {
namespace {

TEST(HTTPRequest, DefaultsAndHeaderRules) {
  HTTPRequest request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/");
  EXPECT_EQ(request.timeoutMs, 10000);
  EXPECT_EQ(request.port, 0);
  EXPECT_EQ(request.body, nullptr);
  EXPECT_TRUE(request.headers.empty());
  EXPECT_EQ(ZELCloudRequest::kTimeoutMs, 30000);

  request.SetHeader("User-Agent", "mine");
  request.SetHeader("Content-Type", "text/plain");
  request.SetHeader("Connection", "close");
  request.SetDefaultHeaders();
  EXPECT_EQ(request.GetHeader("User-Agent"), "mine");
  EXPECT_EQ(request.GetHeader("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(request.GetHeader("Connection"), "keep-alive");
  EXPECT_EQ(request.GetHeader("connection"), "");  // names are exact

  HTTPRequest fresh;
  fresh.SetDefaultHeaders();
  EXPECT_EQ(fresh.GetHeader("User-Agent"), "VELTRIX_APP");

  HTTPResponse response({200, 0}, {{"Connection", "keep-alive"}});
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.GetHeader("Connection"), "keep-alive");
  EXPECT_EQ(response.GetHeader("connection"), "");
}

TEST(Request, OnlyTheFirstMarkWins) {
  ZELCloudRequest request;
  EXPECT_FALSE(request.IsCancelled());
  EXPECT_FALSE(request.MarkCancelled());
  EXPECT_TRUE(request.MarkCancelled());
  EXPECT_TRUE(request.IsCancelled());
}

TEST(RequestDelegate, HandlerFaultsAreLoggedNotFatal) {
  std::string lines;
  vutil::Log::Instance().SetSinkForTesting([&](std::string_view line) { lines.append(line); });

  RequestDelegate empty;
  empty.Fail(0x4000007, Error{-600000, 6000});
  std::function<void()> nothing;
  RequestDelegate throwing(
      [&](uint32_t, Error, std::shared_ptr<Response>, std::shared_ptr<std::string>) { nothing(); });
  throwing.Complete(1, Error{0, 0}, nullptr, nullptr);

  int calls = 0;
  Error seen{1, 1};
  RequestDelegate counting([&](uint32_t id, Error e, std::shared_ptr<Response> r, std::shared_ptr<std::string> b) {
    ++calls;
    seen = e;
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(b, nullptr);
  });
  counting.Fail(9, Error{-600001, 6000});
  vutil::Log::Instance().SetSinkForTesting(nullptr);

  EXPECT_NE(lines.find("E/GT: completionHandler is nullptr[id:67108871]\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("W/GT: Error in run callback, function is nullptr\n"), std::string::npos) << lines;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.code, -600001);
}

// A request's delegate passes from the gateway's entry to a service's queue
// and on to a connection's context; each of those steps must hand the
// handler over, not copy it with all it captured.
TEST(RequestDelegate, HandOffsMoveTheHandlerAndItsCaptures) {
  auto token = std::make_shared<int>(0);
  RequestDelegate first(
      [token](uint32_t, Error, std::shared_ptr<Response>, std::shared_ptr<std::string>) { ++*token; });
  GatewayRequestEntry entry;
  entry.delegate = std::move(first);
  GatewayRequestEntry queued = std::move(entry);
  RequestDelegate last(std::move(queued.delegate));
  EXPECT_EQ(token.use_count(), 2);  // this test's and the one handler's
  last.Fail(1, Error{-1, 0});
  EXPECT_EQ(*token, 1);
}

TEST(ServiceGateway, RequestIdsWrapAfter2To24) {
  // A stopped gateway completes at once, so the counter can be driven
  // through a whole cycle without queueing anything.
  ServiceGateway gateway;
  gateway.Stop();
  int cancelled = 0;
  CompletionHandler handler = [&](uint32_t, Error e, std::shared_ptr<Response>, std::shared_ptr<std::string>) {
    cancelled += e.code == vutil::kErrRequestCancelled;
  };
  auto request = std::make_shared<ZELCloudRequest>();
  EXPECT_EQ(gateway.SendRequest("svc", request, handler), 0x4000000u);
  for (uint32_t i = 1; i < 0x1000000; ++i) gateway.SendRequest("svc", request, handler);
  EXPECT_EQ(gateway.SendRequest("svc", request, handler), 0x4000000u);
  EXPECT_EQ(gateway.SendRequest("svc", request, handler), 0x4000001u);
  EXPECT_EQ(cancelled, 0x1000000 + 2);
}

}  // namespace
}  // namespace vnet::gateway
