/*
 * Judges CoAP messages against the token of one exchange and converts whole datagrams to and from
 * their enciphered form. Take does the judging on a parsed message; TakeDatagram deciphers and
 * parses first, then goes through Take, so both share the remembered message id and a repeat is
 * recognised whichever way it comes in. Reset has to run before each exchange.
 */
#include "net/aio/coap_answer_check.h"

#include <cstring>
#include <memory>

namespace vnet::aio {

namespace {

// Larger than any UDP payload, so that nothing is ever cut short.
constexpr size_t kMaxDatagram = 65535;

struct PduFree {
  void operator()(coap_pdu_t* pdu) const noexcept { coap_delete_pdu(pdu); }
};

}  // namespace

void CoapAnswerCheck::Reset(const uint8_t (&token)[kCoapTokenLength]) {
  std::memcpy(token_, token, kCoapTokenLength);
  // Message ids run from 0 to 65535, so -1 matches none and the first message is never a
  // duplicate.
  lastMessageId_ = -1;
}

void CoapAnswerCheck::Clear() {
  std::memset(token_, 0, kCoapTokenLength);
  lastMessageId_ = -1;
}

CoapVerdict CoapAnswerCheck::Take(const coap_pdu_t* received, CoapAnswer* answer) {
  const int32_t messageId = coap_pdu_get_mid(received);
  if (messageId == lastMessageId_) return CoapVerdict::kDuplicate;
  // Stored before the token is looked at, so a repeated foreign message counts as a duplicate too.
  // Only one id is kept: in the sequence 7, 8, 7 the last message is judged afresh.
  lastMessageId_ = messageId;

  const coap_bin_const_t token = coap_pdu_get_token(received);
  if (token.length != kCoapTokenLength || std::memcmp(token.s, token_, kCoapTokenLength) != 0) {
    return CoapVerdict::kForeign;
  }

  CoapAnswer result;
  // The top three bits of a code are its class: 4.04 is 0x84, and 0x84 >> 5 is 4.
  const unsigned codeClass = static_cast<unsigned>(coap_pdu_get_code(received)) >> 5;
  if (codeClass == 4 || codeClass == 5) result.error = kErrCoapErrorAnswer;
  size_t length = 0;
  const uint8_t* data = nullptr;
  if (coap_get_data(received, &length, &data) && length > 0) {
    result.data = data;
    result.length = length;
  }
  if (answer) *answer = result;
  return CoapVerdict::kTaken;
}

CoapDatagramResult CoapAnswerCheck::TakeDatagram(const vutil::AesParam* cipher, const uint8_t* data, size_t length) {
  CoapDatagramResult result;
  if (data == nullptr || length == 0 || length > kMaxDatagram) return result;

  std::vector<uint8_t> clear;
  if (cipher) {
    clear.resize(length + 16);
    const int32_t n = coapDecipherDatagram(*cipher, data, length, clear.data(), clear.size());
    if (n <= 0) return result;
    clear.resize(static_cast<size_t>(n));
  } else {
    clear.assign(data, data + length);
  }

  std::unique_ptr<coap_pdu_t, PduFree> pdu(coap_pdu_init(COAP_MESSAGE_CON, COAP_EMPTY_CODE, 0, clear.size()));
  if (!pdu || !coap_pdu_parse(COAP_PROTO_UDP, clear.data(), clear.size(), pdu.get())) return result;

  // Filled in before the verdict, so that duplicates and foreign messages are reported for
  // acknowledgement as well.
  if (coap_pdu_get_type(pdu.get()) == COAP_MESSAGE_CON) {
    result.needsAck = true;
    result.messageId = static_cast<uint16_t>(coap_pdu_get_mid(pdu.get()));
  }
  CoapAnswer answer;
  result.verdict = Take(pdu.get(), &answer);
  if (result.verdict == CoapVerdict::kTaken) {
    result.error = answer.error;
    // Copied because answer.data points into the PDU, which is freed on return.
    if (answer.length > 0) result.payload.assign(answer.data, answer.data + answer.length);
  }
  return result;
}

bool coapResetsRequest(const uint8_t* clear, size_t length, uint16_t requestMessageId) {
  constexpr uint8_t kEmptyReset = 0x70;  // version 1, type RST, no token
  if (clear == nullptr || length != 4 || clear[0] != kEmptyReset || clear[1] != COAP_EMPTY_CODE) return false;
  // The id is in network byte order: 70 00 12 34 resets request 0x1234.
  const uint16_t messageId = static_cast<uint16_t>((clear[2] << 8) | clear[3]);
  return messageId == requestMessageId || messageId == 0;
}

int32_t coapEncipherDatagram(const vutil::AesParam& cipher, const uint8_t* data, size_t length, uint8_t* out,
                             size_t outCapacity) {
  if (data == nullptr || out == nullptr || length == 0 || length > kMaxDatagram || outCapacity < length + 17) {
    return -1;
  }
  return vutil::aesEncrypt(cipher, data, static_cast<int32_t>(length), out);
}

int32_t coapDecipherDatagram(const vutil::AesParam& cipher, const uint8_t* data, size_t length, uint8_t* out,
                             size_t outCapacity) {
  if (data == nullptr || out == nullptr || length == 0 || length > kMaxDatagram || outCapacity < length + 16) {
    return -1;
  }
  return vutil::aesDecrypt(cipher, data, static_cast<int32_t>(length), out);
}

}  // namespace vnet::aio
