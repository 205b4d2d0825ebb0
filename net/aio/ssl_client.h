// SSLClient: a TCPClient that speaks TLS. Once its TCP connection is up the
// TCP manager puts a TLS filter with a session from SSLManager over it, and
// onConnected is reported only after the handshake (and the peer's
// certificate and name) passed. Bytes sent before that are kept and written,
// in order, ahead of anything sent later.
//
// A refused certificate or failed handshake is reported through onError
// with kErrTlsHandshake; no matching trust pattern with kErrTransportSetup. A peer that closes
// without TLS close_notify is reported as a broken connection (kErrConnectionBroken),
// never as a clean end: a truncated stream must not look complete.
//
// Threads: as TCPClient. OnConnected runs on the runner thread.
#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/thread_annotations.h"
#include "net/aio/tcp_client.h"

struct evbuffer;
struct ssl_st;

namespace vnet::aio {

inline constexpr int kTlsIdle = 0;
inline constexpr int kTlsTcpConnecting = 1;
inline constexpr int kTlsHandshake = 2;
inline constexpr int kTlsEstablished = 3;

class SSLClient : public TCPClient {
 public:
  static std::shared_ptr<SSLClient> Create(const RunnerSpec& runnerSpec = makeSignalRunnerSpec());

  ~SSLClient() override;

  // Connects to host:port; commonName (when not empty) chooses the trust
  // pattern equal to it and, for an IP-literal host, the name the
  // certificate must carry.
  int ConnectWithCommonName(const std::string& host, int port, const std::string& commonName);
  int Connect(const std::string& host, int port) override;
  // kErrNotConnected when idle; during the connect the bytes are kept (kErrTransportSetup when
  // that fails) and the value is length; afterwards they go through TLS.
  vutil::Result<int> Send(const char* data, int length) override;
  int Close() override;
  // First call (TCP up): starts the handshake; second (handshake done):
  // flushes the kept bytes and reports onConnected.
  void OnConnected() override;

  int TlsState();

 private:
  SSLClient() = default;

  int tlsState_ ZEL_GUARDED_BY(mutex_) = kTlsIdle;
  // Handed to the TLS filter once made; the filter owns and frees it.
  ssl_st* ssl_ ZEL_GUARDED_BY(mutex_) = nullptr;
  std::string commonName_ ZEL_GUARDED_BY(mutex_);
  evbuffer* pendingOutput_ ZEL_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace vnet::aio
