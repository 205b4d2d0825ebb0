// BasicCloudService: the HTTP service of the device-cloud back-end ("/biz/v1"
// paths). Before the HTTP service sends a BasicCloudRequest, the service
// puts the account or sharer token in the query, the client information in
// the query and in "X-ExtraInfo", and an "X-Authorization" header of signing
// scheme 1 under its access-key pair (prepareBasicCloudRequest). Any other
// request fails with kErrUnsupportedRequest; a request whose prepared path or headers would
// hold CR, LF or NUL fails with kErrUnsafeRequestText and is not sent.
//
// Requests reach it through its two protocol objects, BasicCloudPassthrough
// (a device request wrapped into a passthrough call) and
// BasicCloudDeviceCache (the cloud's cache of a device's configuration,
// capabilities and status), or directly as BasicCloudRequest objects.
//
// Construction: makeBasicCloudService("https://" + host, port), signing with
// the build's scheme-1 pair, or with an explicit pair (a test or benchmark
// points it at any host and port, and chooses the trust root with
// vutil::ScopedBuildConfigOverride). Without a pair requests go out with an
// empty "X-Authorization".
//
// Threads: as HTTPService; the token, client information and both context
// pools belong to the gateway thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/message.h"
#include "net/gateway/basic_cloud_signing.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/http_service.h"
#include "net/gateway/passthrough_context.h"

namespace vnet::gateway {

class BasicCloudPassthrough;
class BasicCloudDeviceCache;
class BasicCloudService;

class BasicCloudRequest : public HTTPRequest {
 public:
  int32_t noTokenQuery = 0;  // 1: the token stays out of the query ("X-ExtraInfo" still has it)
  std::string shareId;       // set: the query carries the share and the token as sharer token
};

// The account token; nothing in the library posts one.
struct BasicCloudTokenMsg : vutil::container::Message {
  std::string token;
};

// The client information for the query and "X-ExtraInfo"; nothing in the
// library posts one.
struct BasicCloudClientInfoMsg : vutil::container::Message {
  std::string appType;
  std::string termId;
  std::string ospf;
  std::string appVer;
  std::string netType;
  std::string locale;
  std::string model;
};

using BasicCloudPassthroughContext = PassthroughContext<BasicCloudService>;
using BasicCloudCacheContext = PassthroughContext<BasicCloudService>;

class BasicCloudService : public HTTPService {
 public:
  // Use makeBasicCloudService: the service must live in shared ownership.
  BasicCloudService(std::string host, int32_t port, Scheme1KeyPair keys);
  ~BasicCloudService() override;

  void SendRequest(GatewayRequestEntry entry) override;
  void OnConfigMessage(std::shared_ptr<vutil::container::Message> message) override;

  std::shared_ptr<DevicePassthroughProtocol> GetPassthrough() const;
  std::shared_ptr<DeviceCloudCacheProtocol> GetDeviceCache() const;

  // Gateway thread: the protocol objects' contexts. A release takes effect
  // at the service's next Tick.
  std::shared_ptr<BasicCloudPassthroughContext> AcquirePassthroughContext() { return passthroughContexts_.Acquire(); }
  std::shared_ptr<BasicCloudCacheContext> AcquireCacheContext() { return cacheContexts_.Acquire(); }
  void ReleaseContext(std::shared_ptr<PassthroughContext<BasicCloudService>> context);
  const PassthroughContextPool<BasicCloudService>& passthroughContexts() const { return passthroughContexts_; }
  const PassthroughContextPool<BasicCloudService>& cacheContexts() const { return cacheContexts_; }

 private:
  friend std::shared_ptr<BasicCloudService> makeBasicCloudService(const std::string& host, int32_t port,
                                                                  const Scheme1KeyPair& keys);

  std::shared_ptr<BasicCloudPassthrough> passthrough_;
  std::shared_ptr<BasicCloudDeviceCache> deviceCache_;
  std::string accountToken_;
  PassthroughContextPool<BasicCloudService> passthroughContexts_;
  PassthroughContextPool<BasicCloudService> cacheContexts_;
  std::string clientInfoQuery_;
  std::string termId_;
  const Scheme1KeyPair keys_;
};

std::shared_ptr<BasicCloudService> makeBasicCloudService(const std::string& host, int32_t port);
std::shared_ptr<BasicCloudService> makeBasicCloudService(const std::string& host, int32_t port,
                                                         const Scheme1KeyPair& keys);

}  // namespace vnet::gateway
