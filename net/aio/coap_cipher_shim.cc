/*
 * Relays datagrams between a loopback socket facing libcoap and a socket facing the device,
 * applying the cipher on the way. Open comes first, then AttachSession once the session has an
 * address of its own, then Pump repeatedly. Pump and SendToDevice share two buffers: in_ holds
 * what was received, out_ the result of the cipher in either direction.
 */
#include "net/aio/coap_cipher_shim.h"

#include <coap3/coap.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/log.h"
#include "net/aio/coap_answer_check.h"

namespace vnet::aio {

namespace {

constexpr size_t kBufferSize = 65536 + 32;  // any UDP payload plus cipher padding

int openUdp(int family) { return ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

CoapCipherShim::~CoapCipherShim() { Close(); }

void CoapCipherShim::Close() {
  // Resetting the descriptors to -1 lets Close run repeatedly: Open calls it first and again on
  // failure, and the destructor once more.
  if (stackFd_ >= 0) ::close(stackFd_);
  if (deviceFd_ >= 0) ::close(deviceFd_);
  stackFd_ = -1;
  deviceFd_ = -1;
  stackAddressLength_ = 0;
}

bool CoapCipherShim::Open(const sockaddr* device, socklen_t deviceLength) {
  Close();
  in_.resize(kBufferSize);
  out_.resize(kBufferSize);

  stackFd_ = openUdp(AF_INET);
  deviceFd_ = openUdp(device->sa_family);
  if (stackFd_ < 0 || deviceFd_ < 0) {
    Close();
    return false;
  }
  // The port stays zero, so the kernel chooses one; getsockname then fills in the address that
  // stackAddress() hands out.
  sockaddr_in loopback = {};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  stackAddressLength_ = sizeof(stackAddress_);
  if (::bind(stackFd_, reinterpret_cast<const sockaddr*>(&loopback), sizeof(loopback)) != 0 ||
      ::getsockname(stackFd_, reinterpret_cast<sockaddr*>(&stackAddress_), &stackAddressLength_) != 0 ||
      ::connect(deviceFd_, device, deviceLength) != 0) {
    Close();
    return false;
  }
  return true;
}

bool CoapCipherShim::AttachSession(const sockaddr* sessionLocal, socklen_t length) {
  return stackFd_ >= 0 && ::connect(stackFd_, sessionLocal, length) == 0;
}

bool CoapCipherShim::SendToDevice(const uint8_t* data, size_t length) {
  const uint8_t* wire = data;
  size_t wireLength = length;
  if (cipher_) {
    const int32_t n = coapEncipherDatagram(*cipher_, data, length, out_.data(), out_.size());
    if (n <= 0) return false;
    wire = out_.data();
    wireLength = static_cast<size_t>(n);
  }
  // A refused or lost datagram is the retransmission's business, as on any
  // UDP path; only a datagram that can never be sent is a failure.
  const ssize_t sent = ::send(deviceFd_, wire, wireLength, MSG_NOSIGNAL);
  return sent >= 0 || errno != EMSGSIZE;
}

CoapCipherShim::PumpResult CoapCipherShim::Pump(const OversizeHandler& oversize, const WatchHandler& watch) {
  for (;;) {
    const ssize_t n = ::recv(stackFd_, in_.data(), in_.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN, or a stale error from the loopback side: nothing more now
    }
    // On UDP a zero-length read is an empty datagram, not the end of a stream.
    if (n == 0) continue;
    if (!SendToDevice(in_.data(), static_cast<size_t>(n))) {
      vutil::logPrint(vutil::kLogWarning, "AIO", "CoAP shim could not encipher or send a %zd-byte datagram\n", n);
      return PumpResult::kEncipherFailed;
    }
  }
  for (;;) {
    const ssize_t n = ::recv(deviceFd_, in_.data(), in_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR || errno == ECONNREFUSED) continue;  // ICMP from an earlier send
      break;
    }
    // With MSG_TRUNC, recv returns the datagram's real length even when it exceeds the buffer, so
    // one that was cut short is recognised here and dropped.
    if (n == 0 || static_cast<size_t>(n) > in_.size()) continue;
    const uint8_t* clear = in_.data();
    size_t clearLength = static_cast<size_t>(n);
    if (cipher_) {
      const int32_t m = coapDecipherDatagram(*cipher_, in_.data(), clearLength, out_.data(), out_.size());
      if (m <= 0) {
        vutil::logPrint(vutil::kLogDebug, "AIO", "CoAP shim dropped a %zd-byte datagram that did not decipher\n", n);
        continue;
      }
      clear = out_.data();
      clearLength = static_cast<size_t>(m);
    }
    if (clearLength > COAP_RXBUFFER_SIZE) {
      // in_ still holds the datagram as received, since deciphering wrote to out_. The handler may
      // call SendToDevice, which overwrites out_, because clear is not read again on this path.
      if (oversize) oversize(in_.data(), static_cast<size_t>(n));
      continue;
    }
    // With a cipher set, clear points into out_, so a watch must not call SendToDevice: the
    // datagram forwarded next would be overwritten.
    if (watch) watch(clear, clearLength);
    ::send(stackFd_, clear, clearLength, MSG_NOSIGNAL);
  }
  return PumpResult::kOk;
}

}  // namespace vnet::aio
