#include "media/transport/stream_auth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

#include "foundation/base64.h"
#include "foundation/md5.h"
#include "foundation/result_codes.h"
#include "media/transport/stream_key_exchange.h"

namespace vmedia::transport {
namespace {

constexpr std::string_view kChallengeName = "www-authenticate: ";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string md5Hex(std::string_view text) {
  std::string out;
  vutil::md5HexString(text, out);
  return out;
}

// Splits a comma-separated list and says whether token is one of its items.
bool listHas(std::string_view list, std::string_view token) {
  size_t from = 0;
  while (from <= list.size()) {
    size_t end = list.find(',', from);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(from, end - from);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == token) return true;
    from = end + 1;
  }
  return false;
}

// The item values of a "name=value, name="value"" list, where each name
// starts the text or follows a blank, tab or comma.
template <typename Visit>
void scanItems(std::string_view text, Visit&& visit) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    const size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return;
    const std::string_view name = text.substr(i, eq - i);
    size_t at = eq + 1;
    std::string_view value;
    if (at < text.size() && text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      value = text.substr(at + 1, end - at - 1);
      at = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      size_t end = text.find(',', at);
      if (end == std::string_view::npos) end = text.size();
      value = text.substr(at, end - at);
      while (!value.empty() &&
             (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      at = end;
    }
    visit(name, value);
    // Skip to the next separator so that a malformed item cannot stall.
    while (at < text.size() && text[at] != ',') ++at;
    i = at;
  }
}

}  // namespace

DigestAnswer::~DigestAnswer() {
  wipeSecret(credentials);
  wipeSecret(ha1Hex);
}

bool parseDigestChallenge(std::string_view challenge, DigestChallenge& out) {
  out = DigestChallenge();
  if (!startsWithNoCase(challenge, kChallengeName)) return false;
  std::string_view rest = challenge.substr(kChallengeName.size());
  if (!startsWithNoCase(rest, "digest ")) return false;
  rest.remove_prefix(7);
  scanItems(rest, [&](std::string_view name, std::string_view value) {
    if (name == "realm")
      out.realm.assign(value);
    else if (name == "qop")
      out.qop.assign(value);
    else if (name == "nonce")
      out.nonce.assign(value);
    else if (name == "algorithm")
      out.algorithm.assign(value);
    else if (name == "opaque")
      out.opaque.assign(value);
  });
  return true;
}

bool isBasicChallenge(std::string_view challenge) {
  if (!startsWithNoCase(challenge, kChallengeName)) return false;
  const std::string_view rest = challenge.substr(kChallengeName.size());
  return startsWithNoCase(rest, "basic") && (rest.size() == 5 || rest[5] == ' ' || rest[5] == '\t');
}

std::string makeClientNonce() {
  uint8_t random[16];
  if (RAND_bytes(random, sizeof random) != 1) return {};
  std::string out(16, '\0');
  for (int i = 0; i < 16; ++i) {
    // Rejection-free mapping: 256 is not a multiple of 26, but the bias of
    // a byte modulo 26 or 10 is far below what the peer could observe.
    out[static_cast<size_t>(i)] =
        i % 2 == 0 ? static_cast<char>('a' + random[i] % 26) : static_cast<char>('0' + random[i] % 10);
  }
  OPENSSL_cleanse(random, sizeof random);
  return out;
}

int32_t buildDigestAnswer(const DigestChallenge& challenge, std::string_view user, std::string_view password,
                          std::string_view uri, std::string_view clientNonce, DigestAnswer& out) {
  out = DigestAnswer();
  if (challenge.realm.empty() || challenge.nonce.empty()) return vutil::kErrStreamAuthFailed;
  const bool withQop = !challenge.qop.empty();
  if (withQop && !listHas(challenge.qop, "auth")) return vutil::kErrStreamAuthFailed;
  const bool session = startsWithNoCase(challenge.algorithm, "md5-sess");
  if ((withQop || session) && clientNonce.size() != 16) return vutil::kErrStreamAuthFailed;

  std::string a1;
  a1.append(user).append(":").append(challenge.realm).append(":").append(password);
  std::string ha1 = md5Hex(a1);
  wipeSecret(a1);
  if (session) {
    std::string sess = ha1 + ":" + challenge.nonce + ":" + std::string(clientNonce);
    wipeSecret(ha1);
    ha1 = md5Hex(sess);
    wipeSecret(sess);
  }
  const std::string ha2 = md5Hex("MULTITRANS:" + std::string(uri));
  std::string joined = ha1 + ":" + challenge.nonce + ":";
  if (withQop) joined.append("00000001:").append(clientNonce).append(":auth:");
  joined.append(ha2);
  const std::string response = md5Hex(joined);
  wipeSecret(joined);

  std::string& c = out.credentials;
  c.append("username=\"").append(user).append("\", realm=\"").append(challenge.realm);
  c.append("\", nonce=\"").append(challenge.nonce).append("\", uri=\"").append(uri);
  c.append("\", response=\"").append(response).append("\"");
  if (!challenge.algorithm.empty()) c.append(", algorithm=").append(challenge.algorithm);
  if (!challenge.opaque.empty()) c.append(", opaque=\"").append(challenge.opaque).append("\"");
  if (withQop) c.append(", qop=auth, nc=00000001");
  // MD5-sess folds the client nonce into HA1, so the peer needs it even
  // when it offered no qop.
  if (withQop || session) c.append(", cnonce=\"").append(clientNonce).append("\"");
  out.ha1Hex = std::move(ha1);
  out.nonce = challenge.nonce;
  out.clientNonce.assign(clientNonce);
  out.qop = withQop ? "auth" : "";
  return 0;
}

std::string basicCredentials(std::string_view user, std::string_view password) {
  std::string plain;
  plain.append(user).append(":").append(password);
  std::string out;
  vutil::base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()), out);
  wipeSecret(plain);
  return out;
}

bool verifyResponseAuth(const DigestAnswer& answer, std::string_view authenticationInfo, std::string_view uri) {
  std::string given;
  scanItems(authenticationInfo, [&](std::string_view name, std::string_view value) {
    if (name == "rspauth") given.assign(value);
  });
  if (given.empty() || answer.qop.empty()) return false;
  const std::string ha2 = md5Hex(":" + std::string(uri));
  const std::string expected =
      md5Hex(answer.ha1Hex + ":" + answer.nonce + ":00000001:" + answer.clientNonce + ":" + answer.qop + ":" + ha2);
  return CRYPTO_memcmp(expected.data(), given.data(), std::min(expected.size(), given.size())) == 0 &&
         expected.size() == given.size();
}

}  // namespace vmedia::transport
