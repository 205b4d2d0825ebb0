// P2PHTTPClient: the HTTP client the P2P protocols speak to devices, relays
// and private servers over the transports the pipes open. It is HTTPClient
// with two switches that change when a connection counts as finished, a
// per-client sequence number, and the target of its last request (for the
// Digest answer).
//
// Threads and ownership: as HTTPClient. The protocols set the switches right
// after creating the client; they are read on the runner thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/aio/http_client.h"

namespace vnet::p2p {

class P2PHTTPClient : public vnet::aio::HTTPClient {
 public:
  ~P2PHTTPClient() override = default;

  // Records the target, then the base SendRequest.
  int SendRequest(const std::string& method, const std::string& target, const char* body, int length) override;
  // False while keepConnection is set; else the base answer.
  bool ShouldCloseAfterResponse() override;
  // The base answer, or with errorStatusCloses also true for the end of
  // stream after a status that CheckStatus refuses (a finished framed body
  // assumed), whatever the response's "Connection" said.
  bool IsExpectedClose(int code) override;

  // The target of the last SendRequest ("" before the first).
  std::string LastTarget();

  // From one process-wide generator of kind 0: 0, 1, 2, ... (24 bits).
  const uint32_t sequence;

  std::atomic<bool> keepConnection{false};
  std::atomic<bool> errorStatusCloses{false};

 protected:
  P2PHTTPClient();
  friend std::shared_ptr<P2PHTTPClient> makeP2PHTTPClient(vnet::aio::TransportType, const vnet::aio::RunnerSpec&);
  void InitTransport(vnet::aio::TransportType type, const vnet::aio::RunnerSpec& runnerSpec) { Init(type, runnerSpec); }

 private:
  std::string lastTarget_;  // guarded by Mutex()
};

// A client with its transport (1 TCP, 2 TLS, 3 UDT, 4 QUIC, which has none
// yet), not connected.
std::shared_ptr<P2PHTTPClient> makeP2PHTTPClient(vnet::aio::TransportType type,
                                                 const vnet::aio::RunnerSpec& runnerSpec);

}  // namespace vnet::p2p
