// The requests of device configuration, and the two interfaces through which
// such a request can travel by way of the cloud.
//
// A DeviceGenericConfigRequest says where its body goes: straight to the
// device on the LAN (route 0, over HTTP or CoAP), through a cloud passthrough
// (route 1) or to the cloud's cache of the device (route 2). The P2P
// protocols build them and send them through the gateway with request type 2;
// the device-configuration service queues them by GetKey and routes them.
// ZELDeviceConfigRequest carries the fields the cloud API passthrough reads,
// DeviceConfigRequest those of the basic cloud passthrough and cache.
//
// Ownership and threads: as for every HTTPRequest (request.h), the creator
// fills the fields before sending; afterwards the services only read them.
// A passthrough or cache object is called on the gateway thread and completes
// the request exactly once through the delegate it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/aes.h"
#include "net/gateway/request.h"

namespace vnet::gateway {

// Outside the interfaces below, whose operation is named Request and would
// hide the class name inside them.
using RequestPtr = std::shared_ptr<Request>;

class DeviceGenericConfigRequest : public HTTPRequest {
 public:
  static constexpr int32_t kRouteLocal = 0;
  static constexpr int32_t kRouteCloudPassthrough = 1;
  static constexpr int32_t kRouteCloudCache = 2;
  static constexpr int32_t kLocalHttp = 0;
  static constexpr int32_t kLocalCoap = 1;

  // The device's queue key: the subclass's device key or identifier when
  // set, else deviceHost, else "".
  virtual std::string GetKey() const = 0;
  // Whether the request names somewhere to go on its route: route 0 needs
  // deviceHost, route 1 the device identifier; other routes always have one.
  virtual bool HasTarget() const = 0;

  int32_t route = kRouteLocal;
  int32_t localProtocol = kLocalHttp;       // route 0 only
  std::string deviceHost;                   // LAN address; an IP literal for CoAP
  std::string deviceToken;                  // login token of the device's HTTP interface
  std::shared_ptr<vutil::AesParam> cipher;  // CoAP datagrams; null: clear text

 protected:
  // Shared by both subclasses: preferred key, else deviceHost.
  std::string KeyOr(const std::string& preferred) const;
  bool TargetWith(const std::string& deviceIdentifier) const;
};

// A device request for the cloud API passthrough (and the LAN).
class ZELDeviceConfigRequest : public DeviceGenericConfigRequest {
 public:
  std::string GetKey() const override;
  bool HasTarget() const override;

  int32_t passthroughTimeout = -1;        // passed on when above 0
  std::string deviceId;                   // identifier in the cloud; the preferred key
  std::string parentId;                   // the parent recorder, passed on when set
  std::shared_ptr<std::string> veriCode;  // passed on when present
  int32_t passthroughKind = 0;            // selects the passthrough path
};

// A device request for the basic cloud passthrough and device cache.
class DeviceConfigRequest : public DeviceGenericConfigRequest {
 public:
  std::string GetKey() const override;
  bool HasTarget() const override;

  int32_t passthroughTimeout = -1;         // passed on when above 0
  std::string deviceKey;                   // the preferred key
  std::string deviceId;                    // identifier for the basic cloud
  int32_t passthroughKind = 0;             // selects the basic passthrough path
  int32_t cacheKind = 0;                   // selects the device-cache operation
  std::shared_ptr<std::string> shareList;  // JSON text, passthrough kind 1
  std::shared_ptr<std::string> veriCode;   // passed on when present
};

// Sends a device request through a cloud passthrough. Called on the gateway
// thread; completes the request exactly once through delegate.
class DevicePassthroughProtocol {
 public:
  virtual void Request(uint32_t id, RequestPtr request, RequestDelegate delegate) = 0;
  virtual ~DevicePassthroughProtocol() = default;
};

// Serves a device request from the cloud's cache of the device. Same
// contract as DevicePassthroughProtocol.
class DeviceCloudCacheProtocol {
 public:
  virtual void Request(uint32_t id, RequestPtr request, RequestDelegate delegate) = 0;
  virtual ~DeviceCloudCacheProtocol() = default;
};

// The check a device body passes before it is wrapped or sent to a device
// that expects JSON: 0 when body is present and holds one JSON value (valid
// UTF-8 included), else vutil::kErrInvalidJson. A request that needs a body
// and has none, or whose body would reach the cloud as a discarded value,
// fails locally with it instead of being sent.
int32_t checkDeviceJsonBody(const std::shared_ptr<std::string>& body);

}  // namespace vnet::gateway
