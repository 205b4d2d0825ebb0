// StunVer2Protocol: the QUIC carrier after a hole punch, the base of punch
// version 2.0. Each punch path that gets through (the base socket, or the
// second socket of the fixed-port modes) puts a QUICClient on its punched
// descriptor and connects it to the peer that answered the punch; the first
// path to connect becomes the pipe's carrier and the other client is
// dropped. No stream request follows: once QUIC is up the pipe carries the
// device's commands and media directly, so the stream-header state passes
// at once.
//
// Errors: a QUIC error of either path fails the protocol, even while the
// other path could still connect. Every event names the client it came
// from, and one of a client the protocol no longer holds (the loser,
// dropped when the winner connected) changes nothing, so a late error
// cannot fail a connected pipe.
//
// Descriptors: in fixed-port mode the punch ends both paths at its first
// success, so one descriptor never carries two clients; when a dropped
// client's descriptor is the carrier's own it is handed back unclosed,
// any other one is closed with its client.
//
// Threads: every operation runs on the "pipeManager" thread. The clients'
// callbacks run on runner threads and only post messages holding the
// protocol and their client weakly.
//
// Ownership: the protocol owns both clients; a client owns the descriptor
// it was given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/system_buffer.h"
#include "net/aio/quic_client.h"
#include "net/p2p/stun/stun_protocol.h"

namespace vnet::p2p {

class StunVer2Protocol : public StunProtocol {
 public:
  ~StunVer2Protocol() override;

  // The count QUIC took (kErrBufferFull when none fits);
  // kErrP2PMissingObject without carrier.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReadTimeout(int64_t ms) override;
  // QUIC has no response headers: the map stays as it is.
  void GetResponseHeaders(P2PHeaderMap&) override {}
  // The carrier is up once the punch phase has finished.
  StepCode StepConnecting() override { return std::nullopt; }
  // A carrier error after the connection is returned (the pipe is broken).
  StepCode StepConnected() override { return StepCarrierErrors(); }
  StepCode StepStopping() override { return std::nullopt; }
  // QUIC writes the stream bytes straight into the service's buffer.
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  // Nothing to send on a QUIC pipe: success at once.
  StepCode StepSendStreamHeader() override { return std::nullopt; }

  std::shared_ptr<vnet::aio::QUICClient> StreamClient() const { return streamClient_; }
  std::shared_ptr<vnet::aio::QUICClient> FixedPathClient() const { return fixedPathClient_; }
  // The client is one of this protocol's (a dropped one's events are stale).
  bool IsCurrentTransport(const void* client) const {
    return client != nullptr && (client == streamClient_.get() || client == fixedPathClient_.get());
  }

 protected:
  explicit StunVer2Protocol(std::shared_ptr<StunProtocolVar> var) : StunProtocol(std::move(var)) {}

  // Starts the carrier of the path that punched through: the base's
  // result, 0 once a carrier started, or the start's failure (Error).
  int32_t OnPunchPacket(const PunchRecvMsg& message) override;

  // Makes and connects the client of one path (0 also when it runs
  // already); on failure the client is dropped, the protocol is in Error
  // and the code is returned.
  int32_t StartCarrier(bool basePath);
  // Attach the punched descriptor and connect to the path's peer: the
  // attach or connect code; kErrP2PMissingObject without the client.
  int32_t ConnectBasePath();
  int32_t ConnectFixedPath();

  std::shared_ptr<vnet::aio::QUICClient> streamClient_;
  std::shared_ptr<vnet::aio::QUICClient> fixedPathClient_;

 private:
  int32_t ConnectPath(const std::shared_ptr<vnet::aio::QUICClient>& client, bool basePath);
  void OnPathConnected(bool basePath);
  void OnCarrierError(int code);
  // Closes and forgets client; keepFd: its descriptor is the carrier's too.
  void DropClient(std::shared_ptr<vnet::aio::QUICClient>& client, int keepFd);
  int32_t PipeNumber() const;

  std::shared_ptr<vutil::container::SystemBuffer> receiveBuffer_;
  // The descriptor each path's client was given (-1 before).
  int baseFd_ = -1;
  int fixedFd_ = -1;
};

}  // namespace vnet::p2p
