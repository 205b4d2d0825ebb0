// NetDeviceDataHandler: the stream framing on one device connection (plain
// HTTP body stream, multipart parts, or MULTITRANS messages and interleaved
// frames), as the business drives it. The business makes exactly one per
// connection through a DataHandlerFactory for the device's stream version
// code (makeStreamDataHandler in stream_data_handlers.h builds the real ones)
// and hands it the connection's receive and send rings.
//
// Threads: every operation runs on the thread that drives the owner (the
// media master thread); the handler calls its StatusListener synchronously
// from inside those calls and never owns a thread. The rings are filled and
// drained by the network layer on other threads (system_buffer.h gives their
// one-producer/one-consumer rules).
//
// Ownership: the handler shares the two rings with the network side; the
// listener is the owner and outlives the handler.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/system_buffer.h"

namespace vmedia::transport {

class NetDeviceDataParser;

// The description of one outgoing command or media part, shared by every
// sender; -1 (or empty) leaves the matching header out.
struct PartHeader {
  bool encrypt = false;
  bool handshake = false;  // MULTITRANS: this command opens the handshake
  int32_t sessionId = -1;
  int32_t contentLength = 0;
  int32_t dataWindowSize = -1;
  int64_t dataSequence = -1;
  int64_t dataReceived = -1;
  std::string contentType;
};

// One 8-byte entry of a status record: kind, byte 1, then at byte 4 a 32-bit
// value (kind 0) or up to three single bytes (kinds 1 and 2).
struct StatusEntry {
  uint8_t bytes[8] = {};

  uint8_t kind() const { return bytes[0]; }
  // Kind 0's value, most significant byte first on the wire.
  uint32_t value() const {
    return static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
           static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  }
  static StatusEntry Value(uint8_t kind, uint8_t byte1, uint32_t value) {
    StatusEntry e;
    e.bytes[0] = kind;
    e.bytes[1] = byte1;
    for (int i = 0; i < 4; ++i) e.bytes[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    return e;
  }
  static StatusEntry Bytes(uint8_t kind, uint8_t byte1, uint8_t b4, uint8_t b5 = 0, uint8_t b6 = 0) {
    StatusEntry e;
    e.bytes[0] = kind;
    e.bytes[1] = byte1;
    e.bytes[4] = b4;
    e.bytes[5] = b5;
    e.bytes[6] = b6;
    return e;
  }
};

// What SendControl tells a session's consumer about the stream.
struct StatusRecord {
  uint8_t type = 0;
  std::vector<StatusEntry> entries;
};

// Writes the pieces of one outgoing part into send as a single commit (one
// write signal) wherever the ring has the room without wrapping. The pipe
// thread sends whatever it finds once signalled, and a part's header sent on
// its own keeps the rest of the part waiting for the peer's delayed
// acknowledgement. The caller has checked FreeSpace.
void writeWhole(vutil::container::SystemBuffer& send, std::initializer_list<std::string_view> pieces);

class NetDeviceDataHandler {
 public:
  // Implemented by the owner (the business). Every call comes from inside a
  // handler operation on the owner's thread. The bodies here are what an
  // owner that serves nothing answers: data is refused (-1), notifications
  // are dropped, credentials and identity stay empty.
  class StatusListener {
   public:
    // A JSON body for the session. 2: the session's stream has ended (the
    // handler forgets that it announced its content type); negative: error.
    virtual int OnCommandData(int32_t sessionId, const std::string& text);
    // Plain stream bytes (bytes stay valid for the call only; chunk is always
    // 1024). The count consumed, or an error: -4 = the session cannot take
    // data now.
    virtual vutil::Result<int32_t> OnSessionData(int32_t sessionId, const uint8_t* bytes, int32_t length,
                                                 int32_t chunk);
    // The current part or frame, to be read through parser.ReadBody (or its
    // siblings): 1 taken whole, 0 taken in part, -2 needs more, -4 cannot take
    // data now, other negative values are errors.
    virtual int OnSessionParserData(int32_t sessionId, NetDeviceDataParser& parser);
    // Bytes the handler makes that the session's consumer is to see as if
    // received; flag is the owner's (SendControl passes it through).
    virtual int SendToSession(int32_t sessionId, const uint8_t* bytes, int32_t length, bool flag);
    virtual void OnDataSequence(int32_t sessionId, int64_t value);
    virtual void OnDataWindowSize(int32_t sessionId, int32_t window);
    // sessionId -1: the whole connection. code is a kErr… code or a
    // listener's own negative answer.
    virtual void OnError(int32_t sessionId, int32_t code);
    virtual void OnAllFinished();
    // Enough bytes are buffered to finish a relay-to-P2P switch.
    virtual void OnEnoughData();
    virtual void OnHandshakeDone();
    virtual void OnContentType(int32_t sessionId, const std::string& contentType);
    // The device credentials and the device's Key-Exchange text. The handler
    // keeps copies for the connection and wipes them on Reset.
    virtual void GetStreamCredentials(std::string& user, std::string& password, std::string& keyExchange);
    // The two client texts a MULTITRANS handshake carries in its headers.
    virtual void GetClientIdentity(std::string& clientModel, std::string& clientId);
    // The session an interleaved channel belongs to, or -1.
    virtual int32_t SessionIdByInterleaved(int32_t channel);

   protected:
    ~StatusListener() = default;
  };

  // The hold-back that makes a refused delivery count as a finished
  // relay-to-P2P switch: more than this many bytes waiting.
  static constexpr int kEnoughDataBytes = 40959;
  // The session id a plain HTTP stream's deliveries answer to.
  static constexpr int32_t kHttpSessionId = 2147483646;

  virtual ~NetDeviceDataHandler() = default;
  virtual void SetRecvBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) = 0;
  virtual void SetSendBuffer(std::shared_ptr<vutil::container::SystemBuffer> buffer) = 0;
  // Results of the send operations: the count taken on success; -1 without
  // a send buffer or for unusable input; -3 when the send buffer lacks room
  // (nothing is written then, the caller retries later). They never block.
  virtual vutil::Result<int32_t> SendMedia(const PartHeader& header,
                                           const std::shared_ptr<vutil::container::SystemBuffer>& source) = 0;
  virtual vutil::Result<int32_t> SendRaw(const PartHeader& header, const uint8_t* bytes, int32_t length) = 0;
  virtual vutil::Result<int32_t> SendCommand(const PartHeader& header, const std::string& text) = 0;
  // Tells the session's consumer the status through SendToSession: 0, or -1
  // when the record does not fit the protocol's block.
  virtual int SendControl(int32_t sessionId, const StatusRecord& record, bool flag) = 0;
  // Writes the protocol's end marker.
  virtual void SendEnd() = 0;
  // Consumes what the receive buffer holds: -3 (or -2 for the plain stream)
  // when it waits for more bytes or room, 1 after the stream's end, -1 after
  // an error reported through OnError, 0 otherwise.
  virtual int ProcessRecv() = 0;
  virtual void Reset() = 0;
  // The receive boundary of a multipart stream; the other framings ignore it.
  virtual void SetBoundary(const std::string& boundary);
};

// How the business wants its framing made.
struct DataHandlerSpec {
  int32_t versionCode = 0;  // 1 HTTP, 3 multipart, 4 MULTITRANS
  int32_t playType = 0;
  std::string boundary;  // multipart
  std::string url;       // MULTITRANS
  // The plain stream of a relay-to-P2P move's second connection: it holds
  // its bytes back until enough are buffered, then reports OnEnoughData.
  bool secondConnection = false;
};

// Makes the framing for these settings, or none for a version code it does not know.
using DataHandlerFactory = std::function<std::unique_ptr<NetDeviceDataHandler>(
    const DataHandlerSpec& framing, NetDeviceDataHandler::StatusListener* listener)>;

}  // namespace vmedia::transport
