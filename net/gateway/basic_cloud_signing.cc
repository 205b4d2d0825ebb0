#include "net/gateway/basic_cloud_signing.h"

#include <openssl/rand.h>

#include <cstdint>
#include <limits>

#include "foundation/base64.h"
#include "foundation/build_config.h"
#include "foundation/clock.h"
#include "foundation/hex.h"
#include "foundation/hmac.h"
#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/text_util.h"
#include "net/gateway/header_text.h"
#include "net/gateway/query_param.h"
#include "net/gateway/zel_api_cloud_adaptor.h"

namespace vnet::gateway {

void appendQueryParam(bool first, const std::string& key, const std::string& value, std::string& out) {
  if (value.empty()) return;
  if (!first) out += '&';
  out += key;
  out += '=';
  out += vutil::urlEncode(value);
}

std::string buildClientInfoQuery(const BasicCloudClientInfo& info) {
  std::string query;
  appendQueryParam(true, "appType", info.appType, query);
  appendQueryParam(false, "ospf", info.ospf, query);
  appendQueryParam(false, "appVer", info.appVer, query);
  appendQueryParam(false, "netType", info.netType, query);
  appendQueryParam(false, "locale", info.locale, query);
  appendQueryParam(false, "model", info.model, query);
  return query;
}

std::string BuildExtraInfo(const std::string& accountToken, const std::string& termId) {
  std::string extra;
  if (!accountToken.empty()) extra = "Account-Token=" + accountToken + ",";
  return extra + "Term-Id=" + termId;
}

void applyBasicCloudTokenQuery(std::string& path, const std::string& accountToken, const std::string& shareId,
                               int32_t noTokenQuery) {
  if (path.empty()) path = "/";
  if (accountToken.empty()) return;
  if (!shareId.empty()) {
    setQueryParam(path, "shareId", shareId);
    setQueryParam(path, "sharerToken", accountToken);
  } else if (noTokenQuery == 0) {
    setQueryParam(path, "token", accountToken);
  }
}

void appendClientInfoQuery(std::string& path, const std::string& clientInfoQuery) {
  if (clientInfoQuery.empty() || path.find(clientInfoQuery) != std::string::npos) return;
  path += path.find('?') == std::string::npos ? '?' : '&';
  path += clientInfoQuery;
}

Scheme1KeyPair scheme1KeysFromBuildConfig() {
  const vutil::BuildConfig config = vutil::buildConfig();
  return Scheme1KeyPair{config.scheme1AccessKey, config.scheme1SecretKey};
}

std::string scheme1CanonicalString(const std::string& path, const std::string& extraInfo, const std::string& body,
                                   const std::string& timestamp, const std::string& nonce) {
  const std::string p = (!path.empty() && path.front() == '/') ? path.substr(1) : path;
  uint8_t digest[vutil::kMd5DigestSize];
  vutil::md5Digest(body, digest);
  std::string bodyDigest;
  vutil::base64Encode(digest, vutil::kMd5DigestSize, bodyDigest);
  return p + "\n" + extraInfo + "\n" + bodyDigest + "\n" + timestamp + "\n" + nonce;
}

std::string scheme1Authorization(const Scheme1KeyPair& keys, const std::string& path, const std::string& extraInfo,
                                 const std::string& body, const std::string& timestamp, const std::string& nonce) {
  if (keys.accessKey.empty() || keys.secretKey.empty()) return std::string();
  const std::string canonical = scheme1CanonicalString(path, extraInfo, body, timestamp, nonce);
  uint8_t mac[vutil::kSha1Size] = {};
  std::string signature;
  if (vutil::hmac(vutil::HmacHash::kSha1, keys.secretKey, canonical, mac)) {
    vutil::hexEncode(mac, static_cast<int32_t>(sizeof mac), signature);
  }
  return "Timestamp=" + timestamp + ",Nonce=" + nonce + ",AccessKey=" + keys.accessKey + ",Signature=" + signature;
}

std::string makeScheme1Nonce() {
  constexpr uint64_t kRange = 10000000000000000ULL;  // 10^16
  // The largest multiple of the range that fits: draws at or above it would
  // make the low values likelier, so they are drawn again.
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() / kRange * kRange;
  for (;;) {
    uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value) != 1) {
      vutil::logPrint(vutil::kLogError, "GT", "(BCS)the random source failed\n");
      return std::string();
    }
    if (value < kLimit) return std::to_string(value % kRange);
  }
}

std::string SignRequest(const Scheme1KeyPair& keys, const std::string& path, const std::string& extraInfo,
                        const std::shared_ptr<std::string>& body) {
  if (keys.accessKey.empty() || keys.secretKey.empty()) {
    vutil::logPrint(vutil::kLogDebug, "GT", "(BCS)no scheme-1 key pair configured, request left unsigned\n");
    return std::string();
  }
  const std::string nonce = makeScheme1Nonce();
  if (nonce.empty()) return std::string();
  const std::string timestamp = std::to_string(vutil::systemClockMs() / 1000);
  static const std::string kNoBody;
  std::string authorization = scheme1Authorization(keys, path, extraInfo, body ? *body : kNoBody, timestamp, nonce);
  // The value itself is a credential; only its size is logged.
  vutil::logPrint(vutil::kLogVerbose, "GT", "(BCS)authorization built, %zu bytes\n", authorization.size());
  return authorization;
}

int32_t prepareBasicCloudRequest(HTTPRequest& request, const BasicCloudPrepareInput& input) {
  applyBasicCloudTokenQuery(request.path, input.accountToken, input.shareId, input.noTokenQuery);
  const std::string extraInfo = BuildExtraInfo(input.accountToken, input.termId);
  request.SetHeader("X-ExtraInfo", extraInfo);
  appendClientInfoQuery(request.path, input.clientInfoQuery);
  request.method = "POST";
  request.SetDefaultHeaders();
  request.SetHeader("X-Authorization", SignRequest(input.keys, request.path, extraInfo, request.body));

  if (!isSafeHeaderText(request.path)) return kErrUnsafeRequestText;
  for (const auto& [name, value] : request.headers) {
    if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) return kErrUnsafeRequestText;
  }
  return vutil::kOk;
}

}  // namespace vnet::gateway
