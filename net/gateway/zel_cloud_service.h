// ZELCloudService: the HTTP service of the platform's cloud API back-end
// (and, as a second instance, of the product cloud, whose device
// passthrough the device-configuration service uses).
//
// Before the HTTP service sends a request, the service makes it a POST,
// authenticates it with the credentials it was given (ZELAPICloudMsg:
// authMode 2 signs it with scheme 2, authMode 1 puts the access token in the
// query) and sets its fixed headers (prepareCloudApiRequest). It checks
// nothing of a plain cloud API response: the completion gets code 0 with the
// platform's status and body, and the business layer reads "error_code".
// Only ZELCloudRequest objects are accepted (kErrUnsupportedRequest otherwise).
//
// Known limits, kept as the platform expects them: requests sent before the
// first credentials arrive go out unauthenticated, and the product cloud's
// instance, which never receives credentials, sends the device passthrough
// unsigned.
//
// Construction: makeZELCloudService("https://" + host, port) (the gateway
// context uses the build's endpoints and port 443; a test or benchmark
// passes any host and port, and chooses the trust root for that host with
// vutil::ScopedBuildConfigOverride). Register it on a gateway, then post the
// credentials with ServiceGateway::PostServiceConfig(key, ZELAPICloudMsg).
//
// Threads: every operation, the adaptor, the cookie token and the
// passthrough pool belong to the gateway thread; completions reach the
// caller there (see HTTPService).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/message.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/http_service.h"
#include "net/gateway/passthrough_context.h"
#include "net/gateway/zel_api_cloud_adaptor.h"

namespace vnet::gateway {

class ZELCloudPassthrough;
class ZELCloudService;

// The credentials the SDK posts to "service.zelAPICloud", carried as the
// adaptor's own record; each message replaces all five values.
struct ZELAPICloudMsg : vutil::container::Message, ZELAPICloudCredentials {
  ZELAPICloudMsg() = default;
  explicit ZELAPICloudMsg(ZELAPICloudCredentials credentials) : ZELAPICloudCredentials(std::move(credentials)) {}
};

// The value of the "Cookie" header; nothing in the library posts one.
struct ZELCloudTokenMsg : vutil::container::Message {
  std::string token;
};

using ZELCloudPassthroughContext = PassthroughContext<ZELCloudService>;

class ZELCloudService : public HTTPService {
 public:
  // Use makeZELCloudService: the service must live in shared ownership.
  ZELCloudService(std::string host, int32_t port);
  ~ZELCloudService() override;

  void SendRequest(GatewayRequestEntry entry) override;
  void OnConfigMessage(std::shared_ptr<vutil::container::Message> message) override;

  // The device passthrough of this back-end; never null once made by the
  // factory.
  std::shared_ptr<DevicePassthroughProtocol> GetPassthrough() const;

  // Gateway thread: the passthrough's contexts.
  std::shared_ptr<ZELCloudPassthroughContext> AcquirePassthroughContext() { return passthroughContexts_.Acquire(); }
  // Gives the context back at the service's next Tick.
  void ReleasePassthroughContext(std::shared_ptr<ZELCloudPassthroughContext> context);
  const PassthroughContextPool<ZELCloudService>& passthroughContexts() const { return passthroughContexts_; }
  const ZELAPICloudAdaptor& adaptor() const { return adaptor_; }

 private:
  friend std::shared_ptr<ZELCloudService> makeZELCloudService(const std::string& host, int32_t port);

  std::shared_ptr<ZELCloudPassthrough> passthrough_;
  std::string cookieToken_;
  PassthroughContextPool<ZELCloudService> passthroughContexts_;
  ZELAPICloudAdaptor adaptor_;
};

std::shared_ptr<ZELCloudService> makeZELCloudService(const std::string& host, int32_t port);

}  // namespace vnet::gateway
