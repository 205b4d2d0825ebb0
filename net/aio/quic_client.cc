#include "net/aio/quic_client.h"

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/quic_manager.h"
#include "platform/socket.h"

namespace vnet::aio {

std::shared_ptr<QUICClient> QUICClient::Create(const RunnerSpec& runnerSpec) {
  auto client = std::shared_ptr<QUICClient>(new QUICClient());
  QUICManager::Instance().Register(client, std::make_shared<QUICContext>(), runnerSpec);
  return client;
}

QUICClient::~QUICClient() { QUICManager::Instance().Unregister(this); }

int QUICClient::Connect(const std::string& h, int p) {
  if (p < 0 || p > 65535) {
    vutil::logPrint(vutil::kLogError, "AIO", "Param error port: %d \n", p);
    return vutil::kErrBindFailed;
  }
  RecursiveMutexLock lock(mutex_);
  host = remoteHost = h;
  port = p;
  return QUICManager::Instance().Connect(*this, h, p, 0);
}

vutil::Result<int> QUICClient::Send(const char* data, int length) {
  RecursiveMutexLock lock(mutex_);
  return QUICManager::Instance().Send(*this, data, length);
}

int QUICClient::Close() {
  RecursiveMutexLock lock(mutex_);
  return QUICManager::Instance().Unregister(this);
}

void QUICClient::SetReadTimeout(int64_t ms) {
  RecursiveMutexLock lock(mutex_);
  readTimeoutMs = ms;
  QUICManager::Instance().ArmReadTimer(*this, true);
}

int QUICClient::SetRemainedReadTiming(int64_t) { return vutil::kErrNoNetworkRunner; }

int QUICClient::SetReadHighWatermark(int) { return vutil::kErrNoNetworkRunner; }

int QUICClient::AttachSocket(int socket) {
  RecursiveMutexLock lock(mutex_);
  auto context = QUICManager::Instance().FindQuicContext(this);
  if (!context) return vutil::kErrNotConnected;
  if (context->socket >= 0 && context->socket != socket) vutil::platform::closeSocket(context->socket);
  context->socket = socket;
  return vutil::kOk;
}

vutil::Result<int> QUICClient::DetachSocket() {
  using R = vutil::Result<int>;
  auto context = QUICManager::Instance().FindQuicContext(this);
  if (!context) return R::Error(vutil::kErrNotConnected);
  // Without the instance mutex: the blocking stop waits for a running
  // event callback, which may itself be waiting for that mutex.
  context->Stop(true);
  RecursiveMutexLock lock(mutex_);
  const int socket = context->socket;
  context->socket = -1;
  context->quic.socket = -1;
  if (socket < 0) return R::Error(vutil::kErrNoSocket);
  return R::Ok(socket);
}

uint64_t QUICClient::ForeignDatagramsDropped() {
  auto context = QUICManager::Instance().FindQuicContext(this);
  return context ? context->quic.foreignDropped.load() : 0;
}

}  // namespace vnet::aio
