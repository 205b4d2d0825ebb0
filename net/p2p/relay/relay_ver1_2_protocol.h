// RelayVer1_2Protocol: relay version 1.2. The platform-2 request carries the
// relay addresses and the device's credentials ("requestRelay"); the stream
// client gets the pipe's receive buffer before the stream starts; the
// stream is a GET (or, for talk, a POST whose body never ends); data written
// to a pipe that is not a talk stream go to the device as a passthrough
// command on the heartbeat connection.
//
// Threads and ownership: as RelayVer1Protocol.
#pragma once

#include <memory>
#include <string>

#include "net/p2p/relay/relay_ver1_protocol.h"

namespace vnet::p2p {

class RelayVer1_2Protocol : public RelayVer1Protocol {
 public:
  RelayVer1_2Protocol();

  // Talk: bytes on the stream client. Otherwise a passthrough command;
  // kErrP2PRelayControlNotSent whenever it cannot be sent.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  bool StreamsAtConnect() override { return true; }

 protected:
  explicit RelayVer1_2Protocol(const char* version);

  void FillClientDescription() override;
  std::shared_ptr<P2PHTTPClient> CreateStreamClient() override;
  int32_t BuildRequestRelayBody(std::string* out) override;
  int32_t ReadRequestRelayAnswer(const std::string* body) override;
  int32_t BuildRelayReadyBody(std::string* out) override;
  int32_t SendStreamRequest() override;
};

}  // namespace vnet::p2p
