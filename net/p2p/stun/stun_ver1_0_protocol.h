// StunVer1_0Protocol: punch version 1.0. Camel-case signalling; over the
// UDT carrier it opens the stream with a GET (POST for a bidirectional
// stream) of the device's stream path right after the carrier connects,
// answers a Digest challenge for the same method, and writes outgoing data
// as one HTTP POST "/" per block.
//
// Threads and ownership: as StunVer1Protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/p2p/stun/stun_bodies.h"
#include "net/p2p/stun/stun_carrier.h"

namespace vnet::p2p {

class StunVer1_0Protocol : public StunSignalling<StunVer1Protocol, StunBodyStyle::kCamelCase> {
 public:
  StunVer1_0Protocol();

  // One POST "/" request per block; kErrP2PMissingObject without carrier.
  vutil::Result<int32_t> Send(const uint8_t* data, int32_t length) override;
  void SetReceiveBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) override;
  bool SendsHeaderAtConnect() override { return true; }

  // "POST" for a bidirectional stream, else "GET".
  std::string StreamMethod() const;

 protected:
  int32_t SendStreamRequest() override;
  int32_t SendStreamAuthRequest() override;
  // The method the Digest answer is computed for: the request's own.
  virtual std::string AuthMethod() const { return StreamMethod(); }

 private:
  int32_t SendRequestAgain();

  std::shared_ptr<vutil::container::SystemBuffer> streamBuffer_;
};

}  // namespace vnet::p2p
