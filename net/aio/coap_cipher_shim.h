// CoapCipherShim: the pair of UDP sockets between the CoAP client's libcoap
// session and the device, so that every datagram can be enciphered and
// deciphered as a whole, which libcoap has no hook for.
//
//   libcoap session  <->  stack socket (127.0.0.1, connected to the
//                         session's own socket)
//                    <->  device socket (connected to the device)  <->  device
//
// Pump moves what is waiting on either socket: datagrams from the stack are
// enciphered (when a cipher is set) and sent to the device, retransmissions
// and acknowledgements included; datagrams from the device are deciphered and
// handed to the stack, and those that fail to decipher are dropped. Both
// sockets are connected, so the kernel drops anything from another source:
// only the exchange's peer can answer, and only the session can speak through
// the loopback side.
//
// Every clear datagram from the device that goes on to the stack is shown to
// Pump's watch first, so that the client can see what libcoap keeps to
// itself (a reset that does not name the request's message id).
//
// libcoap reads at most COAP_RXBUFFER_SIZE bytes of a datagram and would take
// a longer one cut short, so a datagram whose clear text is above that size
// is not handed to it but to the oversize callback, whole and as it came from
// the device.
//
// The cipher is the device's whole-datagram AES, which neither authenticates
// the datagram nor hides its length; the device firmware fixes it.
//
// Threads: one thread (the exchange's worker) after Open.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/aes.h"

namespace vnet::aio {

class CoapCipherShim {
 public:
  enum class PumpResult { kOk, kEncipherFailed };
  using OversizeHandler = std::function<void(const uint8_t* data, size_t length)>;
  using WatchHandler = std::function<void(const uint8_t* clear, size_t length)>;

  CoapCipherShim() = default;
  ~CoapCipherShim();
  CoapCipherShim(const CoapCipherShim&) = delete;
  CoapCipherShim& operator=(const CoapCipherShim&) = delete;

  // Opens both sockets; the device socket is connected to device. False
  // (with nothing left open) on failure.
  bool Open(const sockaddr* device, socklen_t deviceLength);
  // Where the libcoap session must send: the stack socket's address.
  const sockaddr* stackAddress() const { return reinterpret_cast<const sockaddr*>(&stackAddress_); }
  socklen_t stackAddressLength() const { return stackAddressLength_; }
  // Connects the stack socket to the session's own socket, once libcoap has
  // bound it. False on failure.
  bool AttachSession(const sockaddr* sessionLocal, socklen_t length);

  // Sets the cipher (a copy); nullopt passes datagrams unchanged.
  void SetCipher(const std::optional<vutil::AesParam>& cipher) { cipher_ = cipher; }
  const vutil::AesParam* cipher() const { return cipher_ ? &*cipher_ : nullptr; }

  int stackFd() const { return stackFd_; }
  int deviceFd() const { return deviceFd_; }

  // Moves every waiting datagram in both directions, without blocking.
  PumpResult Pump(const OversizeHandler& oversize, const WatchHandler& watch = WatchHandler());
  // Enciphers (when a cipher is set) and sends one encoded datagram to the
  // device. False when it could not.
  bool SendToDevice(const uint8_t* data, size_t length);

  void Close();

 private:
  int stackFd_ = -1;
  int deviceFd_ = -1;
  sockaddr_storage stackAddress_ = {};
  socklen_t stackAddressLength_ = 0;
  std::optional<vutil::AesParam> cipher_;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
};

}  // namespace vnet::aio
