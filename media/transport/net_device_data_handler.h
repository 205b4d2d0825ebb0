// NetDeviceDataHandler: the stream framing on one pipe (plain HTTP stream,
// multipart with JSON commands, or MULTITRANS), as the business drives it.
// The framings themselves live with the stream parsers; the business makes
// one through a DataHandlerFactory for the device's stream version code.
//
// The handler reports to its StatusListener (the business) from inside
// ProcessRecv. Threads: the media master thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/system_buffer.h"

namespace vmedia::transport {

// The header of one command or media part.
struct PartHeader {
  bool encrypt = false;
  bool handshake = false;
  int32_t sessionId = -1;
  int32_t contentLength = 0;
  int32_t dataWindowSize = -1;
  int64_t dataSequence = -1;
  int64_t dataReceived = -1;
  std::string contentType;
};

class NetDeviceDataHandler {
 public:
  class StatusListener {
   public:
    // The two client texts a MULTITRANS handshake carries in its headers.
    virtual void GetClientIdentity(std::string& clientModel, std::string& clientId) = 0;

   protected:
    ~StatusListener() = default;
  };

  virtual ~NetDeviceDataHandler() = default;
  virtual void SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) = 0;
  virtual void SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) = 0;
  virtual vutil::Result<int32_t> SendCommand(const PartHeader& header, const std::string& text) = 0;
  virtual void SendEnd() = 0;
  virtual void ProcessRecv() = 0;
  virtual void Reset() = 0;
  virtual void SetBoundary(const std::string& boundary) = 0;
};

// How the business wants its framing made.
struct DataHandlerSpec {
  int32_t versionCode = 0;  // 1 HTTP, 3 multipart, 4 MULTITRANS
  int32_t playType = 0;
  std::string boundary;     // multipart
  std::string url;          // MULTITRANS
};

// Makes the framing for these settings, or none for a version code it does not know.
using DataHandlerFactory = std::function<std::unique_ptr<NetDeviceDataHandler>(
    const DataHandlerSpec& framing, NetDeviceDataHandler::StatusListener* listener)>;

}  // namespace vmedia::transport
