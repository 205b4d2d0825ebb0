#include "net/aio/udt_client.h"

#include "foundation/result_codes.h"
#include "net/aio/udt_manager.h"
#include "platform/socket.h"

namespace vnet::aio {

std::shared_ptr<UDTClient> UDTClient::Create(const RunnerSpec& runnerSpec, const UdtOptions& options) {
  auto client = std::shared_ptr<UDTClient>(new UDTClient(options));
  UDTManager::Instance().StartLibrary();
  UDTManager::Instance().Register(client, std::make_shared<UDTContext>(), runnerSpec);
  return client;
}

UDTClient::UDTClient(const UdtOptions& options) : udtOptions(options) {}

UDTClient::~UDTClient() { UDTManager::Instance().Unregister(this); }

int UDTClient::Connect(const std::string& h, int p) {
  RecursiveMutexLock lock(mutex_);
  host = h;
  port = p;
  return UDTManager::Instance().Connect(*this, h, p, -1, udtOptions, 0);
}

vutil::Result<int> UDTClient::Send(const char* data, int length) {
  RecursiveMutexLock lock(mutex_);
  return UDTManager::Instance().Send(*this, data, length);
}

int UDTClient::Close() {
  RecursiveMutexLock lock(mutex_);
  return UDTManager::Instance().Unregister(this);
}

int UDTClient::SetRemainedReadTiming(int64_t) { return vutil::kErrNoNetworkRunner; }

int UDTClient::SetReadHighWatermark(int) { return vutil::kErrNoNetworkRunner; }

int UDTClient::AttachSocket(int socket) {
  RecursiveMutexLock lock(mutex_);
  auto context = UDTManager::Instance().FindUdtContext(this);
  if (!context) return vutil::kErrNotConnected;
  vutil::MutexLock fields(context->fieldsMutex);
  if (context->socket != socket) vutil::platform::closeSocket(context->socket);
  context->socket = socket;
  context->joinsMultiplexer = false;
  return vutil::kOk;
}

int UDTClient::AttachSharedSocket(int socket) {
  const int attached = AttachSocket(socket);
  if (attached != vutil::kOk) return attached;
  auto context = UDTManager::Instance().FindUdtContext(this);
  if (!context) return vutil::kErrNotConnected;
  vutil::MutexLock fields(context->fieldsMutex);
  context->joinsMultiplexer = true;
  return vutil::kOk;
}

vutil::Result<int> UDTClient::DetachSocket() {
  using R = vutil::Result<int>;
  auto context = UDTManager::Instance().FindUdtContext(this);
  if (!context) return R::Error(vutil::kErrNotConnected);
  // Without the instance mutex: the blocking stop waits for a running poll,
  // which may itself be waiting for that mutex.
  context->Stop(true);
  vutil::MutexLock fields(context->fieldsMutex);
  int socket = context->socket;
  context->socket = -1;
  if (socket < 0) return R::Error(vutil::kErrNoSocket);
  return R::Ok(socket);
}

}  // namespace vnet::aio
