// Authentication of cloud API requests (signing scheme 2) and the headers
// every cloud API request carries.
//
// ZELAPICloudAdaptor holds the credentials the SDK posts to the cloud API
// service and builds the value of "X-Authorization": with authMode 2 an
// HMAC-SHA256 signature over the method, the path without its query, a
// time stamp and the SHA-256 of the body; with authMode 1 the access token,
// which travels in the query instead. prepareCloudApiRequest applies all of
// it, and the fixed headers, to one request just before the HTTP service
// sends it; the cloud API service runs it once per attempt, so a retry gets
// a fresh time stamp and nonce.
//
// Known limits, kept as the platform expects them: before the first
// credentials arrive (authMode 0) requests go out without any
// authentication, and the product cloud's instance of the service, which
// never receives credentials, sends the device passthrough unsigned. The
// signature covers neither the query string, the nonce nor any header; that
// is the platform's scheme.
//
// Threading: the adaptor is owned by value by its service and used only on
// the gateway thread; it takes no lock (its signing-key cache neither).
// MakeNonce may be called anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/result_codes.h"
#include "net/gateway/request.h"

namespace vnet::gateway {

// What the SDK posts to the cloud API service.
struct ZELAPICloudCredentials {
  std::string AK;          // access key
  std::string SK;          // secret key
  std::string terminalId;  // the SDK instance's terminal identifier (GUID text)
  std::string token;       // access token for authMode 1
  int32_t authMode = 0;    // 1 token in the query, 2 signature; else none
};

using Digest = std::array<uint8_t, 32>;

// The last signing key of scheme 2, derived from the secret key, the time
// stamp and the path: requests within one second to one path share it.
struct Scheme2KeyCache {
  bool valid = false;
  std::string timestamp;
  std::string pathOnly;
  Digest key{};
};

class ZELAPICloudAdaptor {
 public:
  static constexpr int32_t kAuthToken = 1;
  static constexpr int32_t kAuthSignature = 2;
  static constexpr size_t kNonceLength = 32;

  virtual ~ZELAPICloudAdaptor() = default;

  // Replaces every earlier value. A record whose access key or terminal id
  // holds CR, LF or NUL (they go into a header as they are) is refused: the
  // earlier credentials stay and false is returned.
  bool SetCredentials(const ZELAPICloudCredentials& credentials);
  int32_t GetAuthMode() const { return credentials_.authMode; }

  // authMode 1: the token; authMode 2: SignHmacSha256(request); else "".
  std::string BuildAuthorization(const std::shared_ptr<Request>& request) const;
  std::string BuildAuthorization(const HTTPRequest& request) const;

  // "Timestamp=...,Nonce=...,AccessKey=...,Signature=...,TerminalId=..." for
  // the request as it stands (its method, path and body), stamped with the
  // current wall-clock second; "" when a key is missing, or the request is
  // null, not an HTTPRequest or without a body.
  std::string SignHmacSha256(const std::shared_ptr<Request>& request) const;
  std::string SignHmacSha256(const HTTPRequest& request) const;

  // 32 characters of [a-zA-Z0-9], each drawn uniformly from RAND_bytes;
  // "" only if the random source fails.
  static std::string MakeNonce();

 private:
  ZELAPICloudCredentials credentials_;
  mutable Scheme2KeyCache keyCache_;
};

// The signature of scheme 2 for explicit inputs, so that it can be checked
// against known values: the X-Authorization value as SignHmacSha256 builds
// it, or "" when accessKey or secretKey is empty.
struct Scheme2Input {
  std::string accessKey;
  std::string secretKey;
  std::string terminalId;
  std::string method;
  std::string path;  // with or without a query; the query is not signed
  std::string body;
  std::string timestamp;  // decimal seconds since 1970-01-01 UTC
  std::string nonce;
};
std::string buildScheme2Authorization(const Scheme2Input& input);

// The text scheme 2 signs: "HmacSHA256\n" + timestamp + "\n" + method + " " +
// pathOnly + " veltrix_request\n" + hex(SHA-256(body)).
std::string scheme2StringToSign(const std::string& method, const std::string& pathOnly, const std::string& body,
                                const std::string& timestamp);

// The path up to, not including, its first "?".
std::string pathWithoutQuery(const std::string& path);

// The endpoint of the service that prepares the request: its host text
// (usually "https://" and the host name) and port; they make the "Referer".
struct CloudApiServiceEndpoint {
  std::string host;
  int32_t port = 0;
};

// Returned by prepareCloudApiRequest when a text would reach a header or the
// request line with CR, LF or NUL in it; the request must not be sent.
using vutil::kErrUnsafeRequestText;

// Prepares a cloud API request just before it is sent, in this order: the
// "Cookie" header when cookieToken is set; method "POST"; authMode 1: the
// percent-encoded token as the query parameter "accessToken", set once
// (a repeated preparation replaces it); authMode 2: body "{}" when it has
// none, then "X-Authorization" (also when empty); "User-Agent" "VELTRIX APP"
// when none is set; "Content-Type" and "Connection" overwritten; "Referer"
// from the service's endpoint. Returns 0, or kErrUnsafeRequestText when the
// path or any header value holds CR, LF or NUL.
int32_t prepareCloudApiRequest(HTTPRequest& request, const ZELAPICloudAdaptor& adaptor, const std::string& cookieToken,
                               const CloudApiServiceEndpoint& endpoint);

}  // namespace vnet::gateway
