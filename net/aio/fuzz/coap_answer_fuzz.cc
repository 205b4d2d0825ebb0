// Feeds the CoAP client's answer handling bytes as if they came from the
// device: the first byte picks clear text or one of the datagram ciphers, the
// rest is the datagram. Each input is taken twice, so that the repeat rule
// runs as well.
#include <cstddef>
#include <cstdint>

#include "foundation/aes.h"
#include "net/aio/coap_answer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint8_t kToken[vnet::aio::kCoapTokenLength] = {1, 2, 3, 4, 5, 6, 7, 8};
  vutil::AesParam cipher;
  for (int i = 0; i < 16; ++i) {
    cipher.key[i] = static_cast<uint8_t>(i);
    cipher.iv[i] = static_cast<uint8_t>(0xF0 - 0x10 * i);
  }
  const uint8_t selector = data[0] % 5;  // 0 clear, then ECB, CBC, CFB128, OFB128
  cipher.mode = selector - 1;
  cipher.padding = (selector >= 3) ? (data[0] >> 4) % 2 : 0;

  vnet::aio::CoapAnswerCheck check;
  check.Reset(kToken);
  for (int round = 0; round < 2; ++round) {
    const vnet::aio::CoapDatagramResult r = check.TakeDatagram(selector == 0 ? nullptr : &cipher, data + 1, size - 1);
    if (r.verdict == vnet::aio::CoapVerdict::kTaken && r.payload.size() > size) __builtin_trap();
  }
  return 0;
}
