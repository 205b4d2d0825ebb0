#include "net/aio/ssl_client.h"

#include <event2/buffer.h>
#include <openssl/ssl.h>

#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "net/aio/ssl_manager.h"
#include "net/aio/tcp_manager.h"

namespace vnet::aio {

namespace {
constexpr const char* kTag = "AIO";
}  // namespace

std::shared_ptr<SSLClient> SSLClient::Create(const RunnerSpec& runnerSpec) {
  std::shared_ptr<SSLClient> client(new SSLClient());
  RegisterNew(client, runnerSpec);
  return client;
}

SSLClient::~SSLClient() {
  RecursiveMutexLock lock(mutex_);
  if (pendingOutput_ != nullptr) {
    evbuffer_free(pendingOutput_);
    pendingOutput_ = nullptr;
  }
}

int SSLClient::ConnectWithCommonName(const std::string& newHost, int newPort, const std::string& commonName) {
  RecursiveMutexLock lock(mutex_);
  tlsState_ = kTlsTcpConnecting;
  ssl_ = nullptr;
  if (pendingOutput_ != nullptr) evbuffer_free(pendingOutput_);
  pendingOutput_ = evbuffer_new();
  commonName_ = commonName;
  return ConnectNoLock(newHost, newPort);
}

int SSLClient::Connect(const std::string& newHost, int newPort) {
  return ConnectWithCommonName(newHost, newPort, std::string());
}

vutil::Result<int> SSLClient::Send(const char* data, int length) {
  using R = vutil::Result<int>;
  RecursiveMutexLock lock(mutex_);
  if (tlsState_ == kTlsIdle) return R::Error(vutil::kErrNotConnected);
  if (tlsState_ == kTlsEstablished) return TCPManager::Instance().Send(this, data, length);
  if (length < 0 || (data == nullptr && length > 0)) return R::Error(vutil::kErrSendFailed);
  if (pendingOutput_ == nullptr || evbuffer_add(pendingOutput_, data, static_cast<size_t>(length)) != 0) {
    return R::Error(vutil::kErrTransportSetup);
  }
  return R::Ok(length);
}

int SSLClient::Close() {
  RecursiveMutexLock lock(mutex_);
  tlsState_ = kTlsIdle;
  return TCPClient::Close();
}

void SSLClient::OnConnected() {
  int failure = vutil::kOk;
  {
    RecursiveMutexLock lock(mutex_);
    if (tlsState_ == kTlsIdle) return;
    if (ssl_ == nullptr) {
      tlsState_ = kTlsHandshake;
      auto& tcp = TCPManager::Instance();
      tcp.ClearTimeouts(this);
      ssl_ = SSLManager::Instance()->CreateSession(host, commonName_);
      if (ssl_ == nullptr) {
        vutil::logPrint(vutil::kLogError, kTag, "new open ssl failed, instance %p\n", static_cast<void*>(this));
        failure = vutil::kErrTransportSetup;
      } else if (int rc = tcp.StartTls(this, ssl_); rc != vutil::kOk) {
        ssl_ = nullptr;  // StartTls freed it
        failure = rc;
      }
    } else {
      if (pendingOutput_ != nullptr) {
        if (evbuffer_get_length(pendingOutput_) > 0) TCPManager::Instance().SendBuffer(this, pendingOutput_);
        evbuffer_free(pendingOutput_);
        pendingOutput_ = nullptr;
      }
      tlsState_ = kTlsEstablished;
    }
  }
  // Both run under the instance mutex again (the TCP manager's callback
  // holds it throughout: it is recursive).
  if (failure != vutil::kOk) {
    ReportError(failure, true);
  } else if (TlsState() == kTlsEstablished) {
    Instance::OnConnected();
  }
}

int SSLClient::TlsState() {
  RecursiveMutexLock lock(mutex_);
  return tlsState_;
}

}  // namespace vnet::aio
