#include "net/p2p/signalling/digest_auth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "foundation/build_config.h"
#include "foundation/md5.h"
#include "net/p2p/signalling/p2p_http_client.h"

namespace vnet::p2p {

namespace {

constexpr std::string_view kChallengeHeader = "WWW-Authenticate: ";
constexpr std::string_view kDigestMarker = "WWW-Authenticate: Digest ";

std::string md5Hex(std::string_view text) {
  std::string hex;
  vutil::md5HexString(text, hex);
  return hex;
}

// The scrambled credential and what HA1 is made of stand for the password:
// they are cleared before their memory goes back to the heap.
void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

DigestScramble DigestScramble::FromBuildConfig() {
  const vutil::BuildConfig config = vutil::buildConfig();
  return DigestScramble{config.digestScrambleKey, config.digestScrambleFiller, config.digestScrambleTable};
}

void parseDigestChallenge(std::string_view text, DigestChallenge* challenge) {
  if (challenge == nullptr || text.size() < 25 || text.find(kDigestMarker) == text.npos) return;
  struct Key {
    std::string_view name;
    std::string* value;
  };
  const std::array<Key, 5> keys = {{{"realm=", &challenge->realm},
                                    {"qop=", &challenge->qop},
                                    {"nonce=", &challenge->nonce},
                                    {"algorithm=", &challenge->algorithm},
                                    {"opaque=", &challenge->opaque}}};
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ' || text[pos] == '\t') {
      ++pos;
      continue;
    }
    bool matched = false;
    for (const Key& key : keys) {
      if (text.compare(pos, key.name.size(), key.name) != 0) continue;
      matched = true;
      const size_t start = pos + key.name.size();
      if (start < text.size() && text[start] == '"') {
        const size_t close = text.find('"', start + 1);
        if (close != text.npos) {
          key.value->assign(text.substr(start + 1, close - start - 1));
          pos = close + 1;
          break;
        }
      }
      const size_t comma = text.find(',', start);
      if (comma == text.npos) {
        key.value->assign(text.substr(start));
        pos = text.size();
      } else {
        key.value->assign(text.substr(start, comma - start));
        pos = comma;
      }
      break;
    }
    if (!matched) ++pos;
  }
}

std::string scrambleCredential(std::string_view password, const DigestScramble& scramble) {
  if (!scramble.Complete()) return std::string();
  const size_t length = std::max<size_t>(15, password.size());
  const auto filler = static_cast<uint8_t>(scramble.filler[0]);
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // The devices define the combination over ASCII; other bytes are folded
    // into it so they still select a table entry.
    const bool havePassword = i < password.size();
    const bool haveKey = i < scramble.key.size();
    const uint8_t p = havePassword ? static_cast<uint8_t>(static_cast<uint8_t>(password[i]) % 128) : 0;
    const uint8_t k = haveKey ? static_cast<uint8_t>(scramble.key[i]) : 0;
    uint8_t combined = 0;
    if (!havePassword) {
      combined = static_cast<uint8_t>(k ^ filler);
    } else if (!haveKey) {
      combined = static_cast<uint8_t>(p ^ filler);
    } else {
      combined = static_cast<uint8_t>(k ^ p);
    }
    out[i] = scramble.table[combined % scramble.table.size()];
  }
  return out;
}

std::string digestResponse(std::string_view ha1Hex, std::string_view nonce, std::string_view nc,
                           std::string_view cnonce, std::string_view qop, std::string_view method, std::string_view uri,
                           std::string_view entityDigest) {
  std::string a2;
  a2.append(method).append(":").append(uri);
  if (qop == "auth-int") a2.append(":").append(entityDigest);
  const std::string ha2 = md5Hex(a2);
  std::string text;
  // One allocation: a buffer outgrown while it held HA1 would go back to
  // the heap unwiped.
  text.reserve(ha1Hex.size() + nonce.size() + nc.size() + cnonce.size() + qop.size() + ha2.size() + 5);
  text.append(ha1Hex).append(":").append(nonce).append(":");
  if (!qop.empty()) text.append(nc).append(":").append(cnonce).append(":").append(qop).append(":");
  text.append(ha2);
  std::string response = md5Hex(text);
  wipe(text);
  return response;
}

std::string makeCnonce() {
  std::array<uint8_t, 16> draws{};
  if (RAND_bytes(draws.data(), static_cast<int>(draws.size())) != 1) return std::string();
  std::string cnonce(draws.size(), '\0');
  for (size_t i = 0; i < draws.size(); ++i) {
    cnonce[i] = (i % 2 == 0) ? static_cast<char>('a' + draws[i] % 26) : static_cast<char>('0' + draws[i] % 10);
  }
  return cnonce;
}

int32_t buildDigestAuthorization(std::string_view method, std::string_view text, std::string_view username,
                                 std::string_view password, std::string_view uri, const DigestScramble& scramble,
                                 std::string* out) {
  if (out == nullptr || text.size() <= 17 || text.find(kChallengeHeader) == text.npos) return vutil::kErrP2PNoResponse;
  if (!scramble.Complete()) return kErrDigestNoScramble;
  DigestChallenge challenge;
  parseDigestChallenge(text, &challenge);
  const std::string nc = "00000001";
  const std::string cnonce = makeCnonce();
  if (cnonce.empty()) return vutil::kErrP2PMissingObject;
  std::string credential = scrambleCredential(password, scramble);
  std::string first;
  first.reserve(username.size() + challenge.realm.size() + credential.size() + 2);
  first.append(username).append(":").append(challenge.realm).append(":").append(credential);
  wipe(credential);
  std::string ha1 = md5Hex(first);
  if (challenge.algorithm.size() >= 8 && challenge.algorithm.compare(0, 8, "md5-sess") == 0) {
    uint8_t raw[vutil::kMd5DigestSize];
    vutil::md5Digest(first, raw);
    std::string session;
    session.reserve(sizeof(raw) + challenge.nonce.size() + cnonce.size() + 2);
    session.append(reinterpret_cast<const char*>(raw), sizeof(raw));
    OPENSSL_cleanse(raw, sizeof(raw));
    session.append(":").append(challenge.nonce).append(":").append(cnonce);
    wipe(ha1);
    ha1 = md5Hex(session);
    wipe(session);
  }
  wipe(first);
  const std::string response =
      digestResponse(ha1, challenge.nonce, nc, cnonce, challenge.qop, method, uri, std::string_view());
  wipe(ha1);
  std::string value = "Digest username=";
  value.append(username)
      .append(", realm=")
      .append(challenge.realm)
      .append(", nonce=")
      .append(challenge.nonce)
      .append(", uri=")
      .append(uri)
      .append(", response=")
      .append(response)
      .append(", opaque=")
      .append(challenge.opaque)
      .append(", qop=")
      .append(challenge.qop)
      .append(", nc=")
      .append(nc)
      .append(", cnonce=")
      .append(cnonce);
  *out = std::move(value);
  return vutil::kOk;
}

int32_t answerDigestChallenge(const vnet::npm::P2PParams* params, P2PHTTPClient* client, std::string_view method) {
  if (params == nullptr || client == nullptr) return vutil::kErrP2PMissingObject;
  const std::string challenge = client->GetResponseHeader("WWW-Authenticate");
  if (challenge.empty()) return vutil::kErrP2PNoResponse;
  std::string uri = client->LastTarget();
  if (const size_t query = uri.find('?'); query != uri.npos) uri.resize(query);
  std::string value;
  const int32_t r = buildDigestAuthorization(method, std::string(kChallengeHeader) + challenge, params->username,
                                             params->password, uri, DigestScramble::FromBuildConfig(), &value);
  if (r != vutil::kOk) return r;
  client->SetRequestHeader("Authorization", value);
  return vutil::kOk;
}

}  // namespace vnet::p2p
