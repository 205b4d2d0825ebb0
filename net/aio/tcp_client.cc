/*
 * Forwards a client's operations to the process-wide TCPManager, which finds the connection by the
 * client's address. Settings such as host, port and read time-out are stored in the client first,
 * and the manager reads them back from there. Operations that touch these fields hold the
 * recursive instance mutex, which the manager's methods take again.
 */
#include "net/aio/tcp_client.h"

#include <string_view>

#include "foundation/log.h"
#include "foundation/net_address.h"
#include "foundation/result_codes.h"
#include "net/aio/tcp_manager.h"

namespace vnet::aio {

namespace {
constexpr const char* kTag = "AIO";
}  // namespace

std::shared_ptr<TCPClient> TCPClient::Create(const RunnerSpec& runnerSpec) {
  // The constructor is protected, so std::make_shared cannot reach it and the client is made with
  // new.
  std::shared_ptr<TCPClient> client(new TCPClient());
  RegisterNew(client, runnerSpec);
  return client;
}

void TCPClient::RegisterNew(const std::shared_ptr<TCPClient>& client, const RunnerSpec& runnerSpec) {
  TCPManager::Instance().Register(client, std::make_shared<TCPContext>(), runnerSpec);
}

TCPClient::~TCPClient() {
  RecursiveMutexLock lock(mutex_);
  TCPManager::Instance().Unregister(this);
}

int TCPClient::Connect(const std::string& host, int port) {
  RecursiveMutexLock lock(mutex_);
  return ConnectNoLock(host, port);
}

int TCPClient::ConnectNoLock(const std::string& newHost, int newPort) {
  host = std::string(vutil::stripUrlScheme(std::string_view(newHost)));
  if (newPort < 0 || newPort > 65535) {
    vutil::logPrint(vutil::kLogError, kTag, "tcpclient %p Param error port: %d \n", static_cast<void*>(this), newPort);
    return vutil::kErrInvalidAddress;
  }
  // Must be set before the call below, which copies host and port from the client into its
  // context.
  port = newPort;
  return TCPManager::Instance().Connect(this);
}

vutil::Result<int> TCPClient::Send(const char* data, int length) {
  RecursiveMutexLock lock(mutex_);
  return TCPManager::Instance().Send(this, data, length);
}

int TCPClient::Close() {
  RecursiveMutexLock lock(mutex_);
  return TCPManager::Instance().Unregister(this);
}

void TCPClient::SetReadTimeout(int64_t ms) {
  RecursiveMutexLock lock(mutex_);
  // Stored first, because ApplyReadTimeout takes the value from this field.
  readTimeoutMs = ms;
  TCPManager::Instance().ApplyReadTimeout(this);
}

int TCPClient::SetRemainedReadTiming(int64_t ms) { return TCPManager::Instance().SetRemainedReadTiming(this, ms, 10); }

int TCPClient::SetReadHighWatermark(int bytes) { return TCPManager::Instance().SetReadHighWatermark(this, bytes); }

int TCPClient::GetLocalAddress(std::string& ip, int& localPort) {
  return TCPManager::Instance().GetLocalAddress(this, ip, localPort);
}

}  // namespace vnet::aio
