// P2PWebSocketClient: a P2PHTTPClient over TLS whose request is the opening
// handshake of a WebSocket (RFC 6455) and whose status check judges the
// server's answer. After an accepted handshake the connection carries the
// relay's stream as raw bytes through Send and the receive callbacks; this
// client writes and reads no WebSocket frames.
//
// Threads: SendRequest, Reset, SetProtocol and SetVersion take the
// transport's lock, which the runner thread holds while it delivers data,
// so the key and the flags are never read half-written.
#pragma once

#include <memory>
#include <string>

#include "net/p2p/signalling/p2p_http_client.h"

namespace vnet::p2p {

class P2PWebSocketClient : public P2PHTTPClient {
 public:
  // "Sec-WebSocket-Protocol"; empty: not sent.
  void SetProtocol(const std::string& protocol);
  // "Sec-WebSocket-Version"; "13" at construction.
  void SetVersion(const std::string& version);

  // The handshake: "Connection: upgrade" (the client stays open after the
  // answer), "Upgrade: websocket", a fresh random "Sec-WebSocket-Key", the
  // version unless the caller set that header already, the protocol when
  // set; then the base SendRequest. kErrNoTransport without transport.
  int SendRequest(const std::string& method, const std::string& target, const char* body, int length) override;
  // 0 and upgraded for a 101 whose "Sec-WebSocket-Accept" (name in any
  // case) equals the key's digest exactly; kErrResponseRejected for another
  // value; kErrNoNetworkRunner for another status or no accept header.
  int CheckStatus() override;
  // Not upgraded any more, then the base Reset.
  int Reset() override;

  bool Upgraded();
  std::string Key();

 private:
  P2PWebSocketClient() = default;
  friend std::shared_ptr<P2PWebSocketClient> makeP2PWebSocketClient(const vnet::aio::RunnerSpec&);

  // Guarded by Mutex().
  std::string key_;
  std::string protocol_;
  std::string version_ = "13";
  bool upgraded_ = false;
};

// The base64 of the SHA-1 of key and the RFC 6455 GUID.
std::string webSocketAccept(const std::string& key);

// A client with a TLS transport (not connected).
std::shared_ptr<P2PWebSocketClient> makeP2PWebSocketClient(const vnet::aio::RunnerSpec& runnerSpec);

}  // namespace vnet::p2p
