// The Digest challenge parser and the answer built from it, over any
// WWW-Authenticate value a peer may send: never a crash, and an answer only
// with a realm and a nonce.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/transport/stream_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string challenge = "WWW-Authenticate: " + std::string(reinterpret_cast<const char*>(data), size);
  vmedia::transport::DigestChallenge parsed;
  vmedia::transport::isBasicChallenge(challenge);
  if (!vmedia::transport::parseDigestChallenge(challenge, parsed)) return 0;
  vmedia::transport::DigestAnswer answer;
  const int32_t code =
      vmedia::transport::buildDigestAnswer(parsed, "u", "p", "rtsp://127.0.0.1/multitrans", "a1b2c3d4e5f6g7h8", answer);
  if (code == 0 && (parsed.realm.empty() || parsed.nonce.empty() || answer.credentials.empty())) std::abort();
  vmedia::transport::verifyResponseAuth(answer, std::string(reinterpret_cast<const char*>(data), size),
                                        "rtsp://127.0.0.1/multitrans");
  return 0;
}
