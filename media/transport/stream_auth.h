// The answers to a MULTITRANS 401: Digest (RFC 2617 form, MD5 and
// MD5-sess, qop "auth") and Basic.
//
// The client nonce comes from the OpenSSL CSPRNG. Passwords and the HA1
// value are wiped when the answer goes; nothing here logs a credential.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vmedia::transport {

struct DigestChallenge {
  std::string realm;
  std::string qop;
  std::string nonce;
  std::string algorithm;
  std::string opaque;
};

// challenge runs from "WWW-Authenticate: " on; its header name and scheme
// may be in any letter case. False when it is not a Digest challenge.
bool parseDigestChallenge(std::string_view challenge, DigestChallenge& out);

// Whether the challenge names the Basic scheme (any letter case).
bool isBasicChallenge(std::string_view challenge);

// 16 characters, a lower-case letter at even and a digit at odd positions.
// Empty when the random generator fails.
std::string makeClientNonce();

struct DigestAnswer {
  std::string credentials;  // the text after "Authorization: Digest "
  // What verifying the peer's rspauth needs.
  std::string ha1Hex;
  std::string nonce;
  std::string clientNonce;
  std::string qop;  // "auth", or empty when the challenge offered none

  DigestAnswer() = default;
  DigestAnswer(const DigestAnswer&) = delete;
  DigestAnswer& operator=(const DigestAnswer&) = delete;
  DigestAnswer(DigestAnswer&&) = default;
  DigestAnswer& operator=(DigestAnswer&&) = default;
  ~DigestAnswer();
};

// Builds the credentials for method MULTITRANS on uri. kErrStreamAuthFailed
// without realm or nonce, for a qop list without "auth" (auth-int alone is
// not answered), or without a client nonce.
int32_t buildDigestAnswer(const DigestChallenge& challenge, std::string_view user, std::string_view password,
                          std::string_view uri, std::string_view clientNonce, DigestAnswer& out);

// Base64 of user ":" password.
std::string basicCredentials(std::string_view user, std::string_view password);

// Checks the rspauth item of an Authentication-Info value against the
// answer; uri is the one answered.
bool verifyResponseAuth(const DigestAnswer& answer, std::string_view authenticationInfo, std::string_view uri);

}  // namespace vmedia::transport
