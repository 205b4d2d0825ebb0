#include "net/gateway/zel_api_cloud_adaptor.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "net/gateway/header_text.h"
#include "net/gateway/query_param.h"

namespace vnet::gateway {
namespace {

constexpr std::string_view kNonceAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

using Digest = std::array<uint8_t, 32>;

Digest hmacSha256(std::string_view key, std::string_view message) {
  Digest out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(message.data()),
       message.size(), out.data(), &length);
  return out;
}

std::string_view asText(const Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string hexOf(const uint8_t* data, size_t size) {
  std::string out;
  vutil::hexEncode(data, static_cast<int32_t>(size), out);
  return out;
}

std::string sha256Hex(std::string_view data) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr) != 1) return std::string();
  return hexOf(out, length);
}

}  // namespace

std::string pathWithoutQuery(const std::string& path) { return path.substr(0, path.find('?')); }

std::string scheme2StringToSign(const std::string& method, const std::string& pathOnly, const std::string& body,
                                const std::string& timestamp) {
  return "HmacSHA256\n" + timestamp + "\n" + method + " " + pathOnly + " veltrix_request\n" + sha256Hex(body);
}

std::string buildScheme2Authorization(const Scheme2Input& input) {
  if (input.accessKey.empty() || input.secretKey.empty()) return std::string();
  const std::string pathOnly = pathWithoutQuery(input.path);
  const std::string toSign = scheme2StringToSign(input.method, pathOnly, input.body, input.timestamp);
  // Each derived key is the raw digest of the one before.
  const Digest k1 = hmacSha256(input.secretKey, input.timestamp);
  const Digest k2 = hmacSha256(asText(k1), pathOnly);
  const Digest k3 = hmacSha256(asText(k2), "veltrix");
  const Digest signature = hmacSha256(asText(k3), toSign);
  return "Timestamp=" + input.timestamp + ",Nonce=" + input.nonce + ",AccessKey=" + input.accessKey +
         ",Signature=" + hexOf(signature.data(), signature.size()) + ",TerminalId=" + input.terminalId;
}

bool ZELAPICloudAdaptor::SetCredentials(const ZELAPICloudCredentials& credentials) {
  if (!isSafeHeaderText(credentials.AK) || !isSafeHeaderText(credentials.terminalId)) {
    vutil::logPrint(vutil::kLogWarning, "GT", "ZELCS: credentials refused: a header text holds CR, LF or NUL\n");
    return false;
  }
  credentials_ = credentials;
  return true;
}

std::string ZELAPICloudAdaptor::BuildAuthorization(const std::shared_ptr<Request>& request) const {
  const auto* http = dynamic_cast<const HTTPRequest*>(request.get());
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
  const auto* http = dynamic_cast<const HTTPRequest*>(request.get());
  return http != nullptr ? SignHmacSha256(*http) : std::string();
}

std::string ZELAPICloudAdaptor::SignHmacSha256(const HTTPRequest& request) const {
  if (credentials_.AK.empty() || credentials_.SK.empty() || !request.body) return std::string();
  Scheme2Input input;
  input.accessKey = credentials_.AK;
  input.secretKey = credentials_.SK;
  input.terminalId = credentials_.terminalId;
  input.method = request.method;
  input.path = request.path;
  input.body = *request.body;
  input.timestamp = std::to_string(vutil::systemClockMs() / 1000);
  input.nonce = MakeNonce();
  if (input.nonce.empty()) return std::string();
  return buildScheme2Authorization(input);
}

std::string ZELAPICloudAdaptor::MakeNonce() {
  // 62 * 4 = 248: bytes from 248 up would favour the first 8 characters,
  // so they are drawn again.
  constexpr unsigned kLimit = 248;
  std::string nonce;
  nonce.reserve(kNonceLength);
  std::array<uint8_t, 64> pool{};
  while (nonce.size() < kNonceLength) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      vutil::logPrint(vutil::kLogError, "GT", "ZELCS: the random source failed\n");
      return std::string();
    }
    for (const uint8_t byte : pool) {
      if (byte >= kLimit) continue;
      nonce.push_back(kNonceAlphabet[byte % kNonceAlphabet.size()]);
      if (nonce.size() == kNonceLength) break;
    }
  }
  return nonce;
}

int32_t prepareCloudApiRequest(HTTPRequest& request, const ZELAPICloudAdaptor& adaptor,
                               const std::string& cookieToken, const CloudApiServiceEndpoint& endpoint) {
  if (!cookieToken.empty()) request.SetHeader("Cookie", cookieToken);
  request.method = "POST";
  switch (adaptor.GetAuthMode()) {
    case ZELAPICloudAdaptor::kAuthToken:
      setQueryParam(request.path, "accessToken", adaptor.BuildAuthorization(request));
      break;
    case ZELAPICloudAdaptor::kAuthSignature:
      if (!request.body) request.body = std::make_shared<std::string>("{}");
      request.SetHeader("X-Authorization", adaptor.BuildAuthorization(request));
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

  if (!isSafeHeaderText(request.path) || !isSafeHeaderText(request.method)) return kErrUnsafeRequestText;
  for (const auto& [name, value] : request.headers) {
    if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) return kErrUnsafeRequestText;
  }
  return vutil::kOk;
}

}  // namespace vnet::gateway
