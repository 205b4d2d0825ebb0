// CoapAnswerCheck: decides whether a CoAP message that reached the client is
// the answer to its one outstanding request, and what that answer means.
//
// The CoAP client (coap_client.h) runs one check per exchange on its worker
// thread: libcoap hands it every parsed response, and the cipher shim hands it
// whole datagrams that libcoap cannot take itself (see TakeDatagram). Kept
// apart from sockets and threads so that a table of messages, or a fuzzer,
// can drive it without a network.
//
// Rules, in order: a message id equal to the last one seen is a duplicate
// (ignored); otherwise the id is remembered; a token that is not exactly our
// 8 bytes is foreign (ignored); anything else is our answer. A 4.xx or 5.xx
// answer completes with kErrCoapErrorAnswer, every other code with 0; the
// payload travels with either.
//
// Threads: one thread at a time (the exchange's worker).
#pragma once

#include <coap3/coap.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/aes.h"
#include "foundation/result_codes.h"

namespace vnet::aio {

// The peer answered with a client error (4.xx) or a server error (5.xx).
using vutil::kErrCoapErrorAnswer;
// The peer reset the request (see coapResetsRequest).
using vutil::kErrCoapReset;

inline constexpr size_t kCoapTokenLength = 8;

enum class CoapVerdict {
  kUnreadable,  // did not decipher or did not parse as CoAP (TakeDatagram only)
  kDuplicate,   // the message id of the last message seen
  kForeign,     // not our token
  kTaken,       // our answer
};

// What an answer completes the exchange with. data points into the message
// it came from and lives as long as that message.
struct CoapAnswer {
  int32_t error = 0;  // 0 or kErrCoapErrorAnswer
  const uint8_t* data = nullptr;
  size_t length = 0;
};

// A datagram taken by TakeDatagram, with its payload copied out.
struct CoapDatagramResult {
  CoapVerdict verdict = CoapVerdict::kUnreadable;
  int32_t error = 0;
  std::vector<uint8_t> payload;
  // A confirmable message that the peer wants acknowledged (with messageId),
  // whatever the verdict: a duplicate still means our acknowledgement was lost.
  bool needsAck = false;
  uint16_t messageId = 0;
};

class CoapAnswerCheck {
 public:
  // Starts a new exchange for token: forgets the last message id.
  void Reset(const uint8_t (&token)[kCoapTokenLength]);
  // Zeroes the token and forgets the last message id.
  void Clear();

  // Judges one parsed message; fills *answer only for kTaken.
  CoapVerdict Take(const coap_pdu_t* received, CoapAnswer* answer);

  // Deciphers one datagram as a whole (when cipher is not null), parses it
  // and judges it as Take does.
  CoapDatagramResult TakeDatagram(const vutil::AesParam* cipher, const uint8_t* data, size_t length);

  int32_t lastMessageId() const { return lastMessageId_; }

 private:
  uint8_t token_[kCoapTokenLength] = {};
  int32_t lastMessageId_ = -1;
};

// Whether a clear datagram from the exchange's peer is an empty reset (RST,
// code 0.00, no token, nothing after the header) of the request sent with
// requestMessageId. A reset with message id 0 counts as well: that is what a
// peer sends when it could not read the request's header at all, as libcoap
// does for a request beyond its maximum PDU size. The datagram arrives on the
// exchange's own connected socket, and the request is the only message we
// send there that a peer can reset, so nothing else can be meant.
bool coapResetsRequest(const uint8_t* clear, size_t length, uint16_t requestMessageId);

// Whole-datagram cipher of the device side. Both give the bytes written to
// out, or -1 (also when outCapacity is short: encipher needs length + 17,
// decipher length + 16), or when length is 0 or above 65535.
int32_t coapEncipherDatagram(const vutil::AesParam& cipher, const uint8_t* data, size_t length, uint8_t* out,
                             size_t outCapacity);
int32_t coapDecipherDatagram(const vutil::AesParam& cipher, const uint8_t* data, size_t length, uint8_t* out,
                             size_t outCapacity);

}  // namespace vnet::aio
