// HTTP Digest answers for LAN devices, in the form the devices check: the
// password is first scrambled with the devices' key, filler and table, the
// values of the answer are written unquoted, and qop enters the digest as
// the challenge gave it.
//
// The scramble texts are build-time settings (BuildConfig) that must equal
// the devices' own; with them empty no answer is made
// (kErrDigestNoScramble), since any credential sent would be wrong. They,
// the password and the answer are never logged.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result_codes.h"
#include "net/npm/p2p_records.h"

namespace vnet::p2p {

class P2PHTTPClient;

using vutil::kErrDigestNoScramble;

struct DigestChallenge {
  std::string realm;
  std::string qop;
  std::string nonce;
  std::string algorithm;
  std::string opaque;
};

struct DigestScramble {
  std::string key;     // 15 bytes
  std::string filler;  // 1 byte
  std::string table;   // 255 bytes

  // The build's settings.
  static DigestScramble FromBuildConfig();
  bool Complete() const { return key.size() == 15 && filler.size() == 1 && table.size() == 255; }
};

// Fills the challenge from text ("... WWW-Authenticate: Digest k=v, ...");
// fills nothing unless the text is at least 25 characters and holds
// "WWW-Authenticate: Digest ". Quoted values keep their commas; an unquoted
// value runs to the next comma or the end of the text.
void parseDigestChallenge(std::string_view text, DigestChallenge* challenge);

// The password as the devices scramble it: max(15, length) characters
// from the table. Bytes above 127 are taken modulo 128 first. Empty when
// the scramble settings are incomplete.
std::string scrambleCredential(std::string_view password, const DigestScramble& scramble);

// The request digest in lower-case hex.
std::string digestResponse(std::string_view ha1Hex, std::string_view nonce, std::string_view nc,
                           std::string_view cnonce, std::string_view qop, std::string_view method, std::string_view uri,
                           std::string_view entityDigest);

// 16 characters from a cryptographic generator: letters at even positions,
// digits at odd ones.
std::string makeCnonce();

// The "Authorization" value answering the challenge in text into *out.
// kErrP2PNoResponse when text holds no "WWW-Authenticate: " (or is 17
// characters or shorter); kErrDigestNoScramble without scramble settings.
// A challenge that is not Digest is still answered from empty fields.
int32_t buildDigestAuthorization(std::string_view method, std::string_view text, std::string_view username,
                                 std::string_view password, std::string_view uri, const DigestScramble& scramble,
                                 std::string* out);

// Sets "Authorization" on the client for its last request (method is that
// request's): kErrP2PMissingObject without client or params,
// kErrP2PNoResponse when the last response had no "WWW-Authenticate".
// Sending the request again is the caller's step.
int32_t answerDigestChallenge(const vnet::npm::P2PParams* params, P2PHTTPClient* client, std::string_view method);

}  // namespace vnet::p2p
