/*
 * Signs cloud API requests and fills in their headers. prepareCloudApiRequest settles the method
 * and body first, asks the adaptor for the token or signature, adds the remaining headers and
 * finally checks every text for unsafe characters. Both the adaptor and the free function
 * buildScheme2Authorization end in scheme2Signature, which derives a signing key in three HMAC
 * steps and uses it to sign a text made from the request. The adaptor keeps the last derived key
 * between calls, and replacing the credentials must discard it.
 */
#include "net/gateway/zel_api_cloud_adaptor.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/hmac.h"
#include "foundation/log.h"
#include "net/gateway/header_text.h"
#include "net/gateway/query_param.h"

namespace vnet::gateway {
namespace {

// 26 + 26 + 10 = 62 characters; the rejection limit in MakeNonce is worked out from this length,
// so the two must change together.
constexpr std::string_view kNonceAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Digest hmacSha256(std::string_view key, std::string_view message) {
  Digest out{};
  vutil::hmac(vutil::HmacHash::kSha256, key, message, out.data());
  return out;
}

// The size is passed explicitly because a raw digest may contain zero bytes. The view points into
// the digest, which must outlive it.
std::string_view asText(const Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string hexOf(const uint8_t* data, size_t size) {
  std::string out;
  vutil::hexEncode(data, static_cast<int32_t>(size), out);
  return out;
}

// Without a "?" find returns npos and substr keeps the whole path; "/a?b=1" gives "/a".
std::string_view pathOnlyOf(std::string_view path) { return path.substr(0, path.find('?')); }

std::string stringToSign(std::string_view method, std::string_view pathOnly, std::string_view body,
                         std::string_view timestamp) {
  uint8_t digest[vutil::kSha256Size] = {};
  std::string bodyHex;
  if (vutil::sha256(body, digest)) bodyHex = hexOf(digest, sizeof digest);
  constexpr std::string_view kHead = "HmacSHA256\n";
  // The leading space separates the tail from the path, which is why no separator is appended
  // after pathOnly.
  constexpr std::string_view kTail = " veltrix_request\n";
  std::string text;
  text.reserve(kHead.size() + timestamp.size() + 1 + method.size() + 1 + pathOnly.size() + kTail.size() +
               bodyHex.size());
  text.append(kHead).append(timestamp).append(1, '\n').append(method).append(1, ' ').append(pathOnly);
  text.append(kTail).append(bodyHex);
  return text;
}

// The key the signature is made with; each step is the raw digest of the
// one before. It changes only with the second and the path.
Digest signingKey(std::string_view secretKey, std::string_view timestamp, std::string_view pathOnly) {
  // The secret key is used only in this first step; after that each digest is the key and the next
  // text is the message, so swapping two steps gives a different signing key.
  const Digest k1 = hmacSha256(secretKey, timestamp);
  const Digest k2 = hmacSha256(asText(k1), pathOnly);
  return hmacSha256(asText(k2), "veltrix");
}

std::string authorizationText(std::string_view accessKey, std::string_view terminalId, std::string_view timestamp,
                              std::string_view nonce, const Digest& signingKey, std::string_view toSign) {
  const Digest signature = hmacSha256(asText(signingKey), toSign);
  const std::string signatureHex = hexOf(signature.data(), signature.size());
  std::string text;
  // The five labels with their commas and equals signs take 10 + 7 + 11 + 11 + 12 = 51 characters,
  // which the 64 covers.
  text.reserve(64 + timestamp.size() + nonce.size() + accessKey.size() + signatureHex.size() + terminalId.size());
  text.append("Timestamp=").append(timestamp).append(",Nonce=").append(nonce).append(",AccessKey=");
  text.append(accessKey).append(",Signature=").append(signatureHex).append(",TerminalId=").append(terminalId);
  return text;
}

// What one scheme-2 signature is made of, as views of the caller's texts.
struct Scheme2Parts {
  std::string_view accessKey;
  std::string_view secretKey;
  std::string_view terminalId;
  std::string_view method;
  std::string_view path;  // the query is not signed
  std::string_view body;
  std::string_view timestamp;
  std::string_view nonce;
};

// The one place the scheme-2 signature is made; the signing key comes from
// cache when it still fits the second and the path.
std::string scheme2Signature(const Scheme2Parts& parts, Scheme2KeyCache& cache) {
  if (parts.accessKey.empty() || parts.secretKey.empty()) return std::string();
  const std::string_view pathOnly = pathOnlyOf(parts.path);
  // The secret key is not part of this comparison, so a cache may serve only one secret. Two
  // requests in the same second to "/a?x=1" and "/a?x=2" share a key, because the query is cut off
  // first.
  if (!cache.valid || cache.timestamp != parts.timestamp || cache.pathOnly != pathOnly) {
    cache.key = signingKey(parts.secretKey, parts.timestamp, pathOnly);
    // The cache needs its own copies, as the parts are only views of texts that end with the
    // caller's call.
    cache.timestamp.assign(parts.timestamp);
    cache.pathOnly.assign(pathOnly);
    cache.valid = true;
  }
  return authorizationText(parts.accessKey, parts.terminalId, parts.timestamp, parts.nonce, cache.key,
                           stringToSign(parts.method, pathOnly, parts.body, parts.timestamp));
}

}  // namespace

std::string pathWithoutQuery(const std::string& path) { return std::string(pathOnlyOf(path)); }

std::string scheme2StringToSign(const std::string& method, const std::string& pathOnly, const std::string& body,
                                const std::string& timestamp) {
  return stringToSign(method, pathOnly, body, timestamp);
}

std::string buildScheme2Authorization(const Scheme2Input& input) {
  // The secret is an argument here and may differ from call to call, so the key is derived anew
  // each time.
  Scheme2KeyCache fresh;
  return scheme2Signature({input.accessKey, input.secretKey, input.terminalId, input.method, input.path, input.body,
                           input.timestamp, input.nonce},
                          fresh);
}

bool ZELAPICloudAdaptor::SetCredentials(const ZELAPICloudCredentials& credentials) {
  // The secret key is not tested because it only enters the HMAC and is not written into a header.
  if (!isSafeHeaderText(credentials.AK) || !isSafeHeaderText(credentials.terminalId)) {
    vutil::logPrint(vutil::kLogWarning, "GT", "ZELCS: credentials refused: a header text holds CR, LF or NUL\n");
    return false;
  }
  credentials_ = credentials;
  // Without this, a request to the same path within the same second would still be signed with the
  // previous secret.
  keyCache_ = Scheme2KeyCache{};
  return true;
}

std::string ZELAPICloudAdaptor::BuildAuthorization(const std::shared_ptr<Request>& request) const {
  const auto* http = dynamic_cast<const HTTPRequest*>(request.get());
  // Tested before the request is looked at, so in token mode the token is returned even for a null
  // request or one of another type.
  if (credentials_.authMode == kAuthToken) return credentials_.token;
  if (http == nullptr) return std::string();
  return BuildAuthorization(*http);
}

std::string ZELAPICloudAdaptor::BuildAuthorization(const HTTPRequest& request) const {
  switch (credentials_.authMode) {
    case kAuthToken:
      return credentials_.token;
    case kAuthSignature:
      return SignHmacSha256(request);
    default:
      return std::string();
  }
}

std::string ZELAPICloudAdaptor::SignHmacSha256(const std::shared_ptr<Request>& request) const {
  // A dynamic_cast of a null pointer yields null, so a missing request and one of the wrong type
  // both end in the empty string.
  const auto* http = dynamic_cast<const HTTPRequest*>(request.get());
  return http != nullptr ? SignHmacSha256(*http) : std::string();
}

std::string ZELAPICloudAdaptor::SignHmacSha256(const HTTPRequest& request) const {
  // No nonce is drawn for a request that cannot be signed.
  if (credentials_.AK.empty() || credentials_.SK.empty() || !request.body) return std::string();
  // Whole seconds, rounded down: 1700000000999 ms becomes "1700000000". Requests within that
  // second get the same text and can share the cached key.
  const std::string timestamp = std::to_string(vutil::systemClockMs() / 1000);
  const std::string nonce = MakeNonce();
  if (nonce.empty()) return std::string();
  return scheme2Signature({credentials_.AK, credentials_.SK, credentials_.terminalId, request.method, request.path,
                           *request.body, timestamp, nonce},
                          keyCache_);
}

std::string ZELAPICloudAdaptor::MakeNonce() {
  // 62 * 4 = 248: bytes from 248 up would favour the first 8 characters,
  // so they are drawn again.
  constexpr unsigned kLimit = 248;
  std::string nonce;
  nonce.reserve(kNonceLength);
  std::array<uint8_t, 64> pool{};
  while (nonce.size() < kNonceLength) {
    // About 64 * 248 / 256 = 62 of the 64 bytes are usable on average, so one draw nearly always
    // fills the 32 characters.
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      vutil::logPrint(vutil::kLogError, "GT", "ZELCS: the random source failed\n");
      return std::string();
    }
    for (const uint8_t byte : pool) {
      if (byte >= kLimit) continue;
      // Each character is reached by exactly four byte values: 0, 62, 124 and 186 give "a", while
      // 247 % 62 = 61 gives the last one, "9".
      nonce.push_back(kNonceAlphabet[byte % kNonceAlphabet.size()]);
      if (nonce.size() == kNonceLength) break;
    }
  }
  return nonce;
}

int32_t prepareCloudApiRequest(HTTPRequest& request, const ZELAPICloudAdaptor& adaptor, const std::string& cookieToken,
                               const CloudApiServiceEndpoint& endpoint) {
  if (!cookieToken.empty()) request.SetHeader("Cookie", cookieToken);
  // Set before the switch because the method is part of the signed text.
  request.method = "POST";
  switch (adaptor.GetAuthMode()) {
    case ZELAPICloudAdaptor::kAuthToken:
      setQueryParam(request.path, "accessToken", adaptor.BuildAuthorization(request));
      break;
    case ZELAPICloudAdaptor::kAuthSignature:
      // The body must exist before signing: SignHmacSha256 returns an empty string without one,
      // and the digest has to cover the bytes that are sent.
      if (!request.body) request.body = std::make_shared<std::string>("{}");
      // Assignment replaces the value left by an earlier attempt, so a retry does not carry an old
      // signature.
      request.headers["X-Authorization"] = adaptor.BuildAuthorization(request);
      break;
    default:
      break;
  }
  if (request.GetHeader("User-Agent").empty()) request.SetHeader("User-Agent", "VELTRIX APP");
  request.SetHeader("Content-Type", "application/json; charset=UTF-8");
  request.SetHeader("Connection", "keep-alive");
  std::string referer = endpoint.host;
  if (referer.find("https://") == std::string::npos) referer = "https://" + referer;
  request.SetHeader("Referer", referer + ":" + std::to_string(endpoint.port));

  // Checked last so that it covers the token in the path, the cookie and the caller's own headers.
  // On failure the request keeps the changes made so far.
  if (!isSafeHeaderText(request.path) || !isSafeHeaderText(request.method)) return kErrUnsafeRequestText;
  for (const auto& [name, value] : request.headers) {
    if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) return kErrUnsafeRequestText;
  }
  return vutil::kOk;
}

}  // namespace vnet::gateway
