// The request preparation of the basic cloud service (signing scheme 1), as
// pure functions the service applies to each BasicCloudRequest before the
// HTTP service sends it: the account or sharer token in the query, the client
// information in the query and in "X-ExtraInfo", and an "X-Authorization"
// header with an HMAC-SHA1 signature over the prepared path (query included),
// the extra information, the base64 MD5 of the body, a time stamp and a
// nonce, under the service's access-key pair.
//
// The key pair is a build setting (BuildConfig::scheme1AccessKey/SecretKey,
// empty unless the build gives one); without it nothing is signed.
//
// Thread safety: pure functions (the clock and the random source aside);
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/request.h"

namespace vnet::gateway {

// Appends "&" unless first, then key, "=" and the percent-encoded value;
// nothing at all when value is empty.
void appendQueryParam(bool first, const std::string& key, const std::string& value, std::string& out);

// The fields of a client-information message.
struct BasicCloudClientInfo {
  std::string appType;
  std::string termId;
  std::string ospf;
  std::string appVer;
  std::string netType;
  std::string locale;
  std::string model;
};

// "appType=..&ospf=..&appVer=..&netType=..&locale=..&model=..", each only
// when set; with an empty appType the text starts with "&".
std::string buildClientInfoQuery(const BasicCloudClientInfo& info);

// "Account-Token=" + accountToken + "," when there is a token, then always
// "Term-Id=" + termId.
std::string BuildExtraInfo(const std::string& accountToken, const std::string& termId);

// The token parameters of a request, set once (a repeated preparation
// replaces them) and percent-encoded: with a shareId and a token,
// "shareId" and "sharerToken"; otherwise, with a token and noTokenQuery 0,
// "token". An empty path becomes "/".
void applyBasicCloudTokenQuery(std::string& path, const std::string& accountToken, const std::string& shareId,
                               int32_t noTokenQuery);

// Appends clientInfoQuery after "?" or "&" unless it is empty or the path
// already contains it.
void appendClientInfoQuery(std::string& path, const std::string& clientInfoQuery);

struct Scheme1KeyPair {
  std::string accessKey;
  std::string secretKey;
};

// The pair the build gives (empty strings when it gives none).
Scheme1KeyPair scheme1KeysFromBuildConfig();

// The text scheme 1 signs: P + "\n" + extraInfo + "\n" + base64(MD5(body)) +
// "\n" + timestamp + "\n" + nonce, P being path without a leading "/".
std::string scheme1CanonicalString(const std::string& path, const std::string& extraInfo, const std::string& body,
                                   const std::string& timestamp, const std::string& nonce);

// "Timestamp=..,Nonce=..,AccessKey=..,Signature=.." for explicit inputs, the
// signature being the lower-case hex HMAC-SHA1 of the canonical string under
// the secret key; "" when either key is empty.
std::string scheme1Authorization(const Scheme1KeyPair& keys, const std::string& path, const std::string& extraInfo,
                                 const std::string& body, const std::string& timestamp, const std::string& nonce);

// Decimal text of a number drawn uniformly from [0, 10^16) with RAND_bytes;
// "" only if the random source fails.
std::string makeScheme1Nonce();

// The "X-Authorization" value for the prepared path, the extra information
// and the body (a null body signs as empty), stamped with the current
// wall-clock second and a fresh nonce; "" when the pair is not set or the
// random source fails.
std::string SignRequest(const Scheme1KeyPair& keys, const std::string& path, const std::string& extraInfo,
                        const std::shared_ptr<std::string>& body);

// What the basic cloud service knows when it prepares a request.
struct BasicCloudPrepareInput {
  std::string accountToken;
  std::string termId;
  std::string clientInfoQuery;
  std::string shareId;       // of the request
  int32_t noTokenQuery = 0;  // of the request
  Scheme1KeyPair keys;
};

// Prepares a request in the service's order: the token parameters
// (applyBasicCloudTokenQuery), "X-ExtraInfo", the client-information query,
// method "POST" and the default headers, then "X-Authorization" signed over
// the path as prepared. Returns 0, or kErrUnsafeRequestText
// (zel_api_cloud_adaptor.h) when the path or a header value holds CR, LF or
// NUL; such a request must not be sent.
int32_t prepareBasicCloudRequest(HTTPRequest& request, const BasicCloudPrepareInput& input);

}  // namespace vnet::gateway
