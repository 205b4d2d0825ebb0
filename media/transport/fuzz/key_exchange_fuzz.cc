// The Key-Exchange parser and the stream key derivation over any text a
// device may announce: never a crash, an item longer than 63 characters is
// refused, and a derived key always has its mode set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/transport/stream_key_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vmedia::transport::KeyExchangeItems items;
  if (vmedia::transport::parseKeyExchange(text, items) != 0) return 0;
  for (const auto* item : {&items.cipher, &items.username, &items.padding, &items.algorithm, &items.nonce}) {
    if (item->size() > 63) std::abort();
  }
  vutil::AesParam key;
  if (vmedia::transport::deriveStreamKey(items, "pw", "QZR384019275560", key) == 0 && key.mode != vutil::kAesModeCbc)
    std::abort();
  return 0;
}
