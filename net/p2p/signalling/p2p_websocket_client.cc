#include "net/p2p/signalling/p2p_websocket_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include "foundation/base64.h"
#include "foundation/log.h"
#include "foundation/result_codes.h"
#include "foundation/text_util.h"

namespace vnet::p2p {

namespace {
constexpr const char* kTag = "AIO";
constexpr const char* kVersionHeader = "Sec-WebSocket-Version";
}  // namespace

std::string webSocketAccept(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) return std::string();
  std::string out;
  vutil::base64Encode(digest.data(), static_cast<int32_t>(length), out);
  return out;
}

void P2PWebSocketClient::SetProtocol(const std::string& protocol) {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  protocol_ = protocol;
}

void P2PWebSocketClient::SetVersion(const std::string& version) {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  version_ = version;
}

bool P2PWebSocketClient::Upgraded() {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  return upgraded_;
}

std::string P2PWebSocketClient::Key() {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  return key_;
}

int P2PWebSocketClient::SendRequest(const std::string& method, const std::string& target, const char* body,
                                    int length) {
  if (!transport()) return vutil::kErrNoTransport;
  vnet::aio::RecursiveMutexLock lock(Mutex());
  SetRequestHeader("Connection", "upgrade");
  SetKeepAlive(true);
  SetRequestHeader("Upgrade", "websocket");
  std::array<uint8_t, 16> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return vutil::kErrNoNetworkRunner;
  key_.clear();
  vutil::base64Encode(nonce.data(), static_cast<int32_t>(nonce.size()), key_);
  SetRequestHeader("Sec-WebSocket-Key", key_);
  const HeaderMap headers = GetRequestHeaders();
  if (headers.find(kVersionHeader) == headers.end()) SetRequestHeader(kVersionHeader, version_);
  if (!protocol_.empty()) SetRequestHeader("Sec-WebSocket-Protocol", protocol_);
  return P2PHTTPClient::SendRequest(method, target, body, length);
}

int P2PWebSocketClient::CheckStatus() {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  if (GetStatusCode().statusCode != 101) return vutil::kErrNoNetworkRunner;
  const HeaderMap headers = GetResponseHeaders();
  const std::string* accept = nullptr;
  for (const auto& [name, value] : headers) {
    if (vutil::equalsIgnoreCase(name, "Sec-WebSocket-Accept")) {
      accept = &value;
      break;
    }
  }
  if (accept == nullptr) return vutil::kErrNoNetworkRunner;
  if (*accept == webSocketAccept(key_)) {
    vutil::logPrint(vutil::kLogDebug, kTag, "WEBSOCKET 101, check ok, connect success! client %p->%p\n",
                    static_cast<void*>(this), static_cast<void*>(transport().get()));
    upgraded_ = true;
    return vutil::kOk;
  }
  vutil::logPrint(vutil::kLogError, kTag, "WEBSOCKET 101, check error, connect error! client %p->%p\n",
                  static_cast<void*>(this), static_cast<void*>(transport().get()));
  return vutil::kErrResponseRejected;
}

int P2PWebSocketClient::Reset() {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  upgraded_ = false;
  return P2PHTTPClient::Reset();
}

std::shared_ptr<P2PWebSocketClient> makeP2PWebSocketClient(const vnet::aio::RunnerSpec& runnerSpec) {
  std::shared_ptr<P2PWebSocketClient> client(new P2PWebSocketClient());
  client->InitTransport(vnet::aio::kTransportTls, runnerSpec);
  return client;
}

}  // namespace vnet::p2p
