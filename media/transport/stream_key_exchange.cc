#include "media/transport/stream_key_exchange.h"

#include <openssl/crypto.h>

#include <cstring>

#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/result_codes.h"

namespace vmedia::transport {
namespace {

constexpr const char* kTag = "DataHandler";
constexpr size_t kMaxItemLength = 63;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of "name=" where it starts an item (at the text's start or after
// a blank), so that a quoted value holding "x=" never passes for an item.
bool findItem(std::string_view text, std::string_view name, std::string& out) {
  size_t from = 0;
  while (from < text.size()) {
    const size_t at = text.find(name, from);
    if (at == std::string_view::npos) return true;
    if (at == 0 || isBlank(text[at - 1])) {
      std::string_view rest = text.substr(at + name.size());
      size_t end = 0;
      if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        end = rest.find('"');
      } else {
        end = 0;
        while (end < rest.size() && !isBlank(rest[end])) ++end;
      }
      if (end == std::string_view::npos) end = rest.size();
      if (end > kMaxItemLength) return false;
      out.assign(rest.substr(0, end));
      return true;
    }
    from = at + 1;
  }
  return true;
}

void md5Of(std::string_view a, std::string_view b, uint8_t* out) {
  vutil::Md5Context context;
  vutil::md5Init(context);
  vutil::md5Update(context, reinterpret_cast<const uint8_t*>(a.data()), static_cast<uint32_t>(a.size()));
  vutil::md5Update(context, reinterpret_cast<const uint8_t*>(":"), 1);
  vutil::md5Update(context, reinterpret_cast<const uint8_t*>(b.data()), static_cast<uint32_t>(b.size()));
  vutil::md5Final(context, out);
  OPENSSL_cleanse(&context, sizeof context);
}

}  // namespace

KeyExchangeItems::~KeyExchangeItems() {
  wipeSecret(cipher);
  wipeSecret(username);
  wipeSecret(padding);
  wipeSecret(algorithm);
  wipeSecret(nonce);
}

void wipeSecret(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipeSecret(vutil::AesParam& key) {
  OPENSSL_cleanse(&key, sizeof key);
  key = vutil::AesParam();
}

int32_t parseKeyExchange(std::string_view text, KeyExchangeItems& items) {
  const bool fits = findItem(text, "cipher=", items.cipher) && findItem(text, "username=", items.username) &&
                    findItem(text, "padding=", items.padding) && findItem(text, "algorithm=", items.algorithm) &&
                    findItem(text, "nonce=", items.nonce);
  if (!fits) {
    vutil::logPrint(vutil::kLogError, kTag, "AES key-exchange item too long");
    return vutil::kErrStreamCipher;
  }
  return 0;
}

int32_t deriveStreamKey(const KeyExchangeItems& items, std::string_view devicePassword, std::string_view builtInSecret,
                        vutil::AesParam& key) {
  wipeSecret(key);
  if (items.algorithm != "MD5") {
    vutil::logPrint(vutil::kLogError, kTag, "AES key-exchange unknown algorithm");
    return vutil::kErrStreamCipher;
  }
  std::string_view password;
  if (items.username == "admin") {
    password = devicePassword;
  } else if (items.username == "none") {
    password = builtInSecret;
  } else {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], AES key-exchange unknown username", static_cast<void*>(&key));
    return vutil::kErrStreamCipher;
  }
  md5Of(items.nonce, password, key.key);
  md5Of(items.username, items.nonce, key.iv);
  if (items.cipher != "AES_128_CBC") {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], AES key-exchange unknown cipher", static_cast<void*>(&key));
    wipeSecret(key);
    return vutil::kErrStreamCipher;
  }
  if (items.padding != "PKCS7_16") {
    vutil::logPrint(vutil::kLogError, kTag, "[%p], AES key-exchange unknown padding", static_cast<void*>(&key));
    wipeSecret(key);
    return vutil::kErrStreamCipher;
  }
  key.mode = vutil::kAesModeCbc;
  key.padding = vutil::kAesPkcs7;
  return 0;
}

}  // namespace vmedia::transport
