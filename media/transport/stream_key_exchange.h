// The stream key of encrypted multipart parts. A device announces its
// Key-Exchange text (space-separated items cipher=, username=, padding=,
// algorithm=, nonce=; a value may be quoted); both sides then derive
//   key = MD5(nonce ":" password), IV = MD5(username ":" nonce)
// for AES-128-CBC with PKCS#7 padding. The password is the device's own for
// user "admin" and the build's stream key secret for user "none".
//
// Every failure is kErrStreamCipher; values are never logged, only the item
// that failed. Callers wipe what they keep (wipeSecret).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/aes.h"

namespace vmedia::transport {

struct KeyExchangeItems {
  std::string cipher;
  std::string username;
  std::string padding;
  std::string algorithm;
  std::string nonce;

  KeyExchangeItems() = default;
  KeyExchangeItems(const KeyExchangeItems&) = delete;
  KeyExchangeItems& operator=(const KeyExchangeItems&) = delete;
  ~KeyExchangeItems();
};

// Fills the items found (missing ones stay empty). kErrStreamCipher for a
// value of 64 characters or more: the devices' fields hold 63.
int32_t parseKeyExchange(std::string_view text, KeyExchangeItems& items);

// Derives the key record; on failure key is left wiped with mode
// kAesModeNone. The comparisons are exact ("Admin" is refused).
int32_t deriveStreamKey(const KeyExchangeItems& items, std::string_view devicePassword, std::string_view builtInSecret,
                        vutil::AesParam& key);

// Overwrites the text's bytes before it is emptied.
void wipeSecret(std::string& text);
void wipeSecret(vutil::AesParam& key);

}  // namespace vmedia::transport
