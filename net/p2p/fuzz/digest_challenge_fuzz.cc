// A device's challenge is outside text: reading it and answering it must
// never crash, and the answer keeps its fixed shape whatever the challenge
// holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/p2p/signalling/digest_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  vnet::p2p::DigestChallenge challenge;
  vnet::p2p::parseDigestChallenge(value, &challenge);
  const size_t total = challenge.realm.size() + challenge.qop.size() + challenge.nonce.size() +
                       challenge.algorithm.size() + challenge.opaque.size();
  if (challenge.realm.size() > size || challenge.nonce.size() > size || total > 5 * size) std::abort();

  vnet::p2p::DigestScramble scramble;
  scramble.key = "fuzz-scramble-k";
  scramble.filler = "#";
  scramble.table.assign(255, 'a');
  for (size_t i = 0; i < scramble.table.size(); ++i) scramble.table[i] = static_cast<char>(33 + i % 90);
  std::string answer;
  const int32_t r =
      vnet::p2p::buildDigestAuthorization("GET", "WWW-Authenticate: " + value, "user", value, "/x", scramble, &answer);
  if (r == 0 && answer.rfind("Digest username=user, realm=", 0) != 0) std::abort();
  return 0;
}
