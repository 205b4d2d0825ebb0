#include "net/p2p/signalling/p2p_http_client.h"

#include "foundation/result_codes.h"
#include "foundation/sequence_generator.h"

namespace vnet::p2p {

namespace {

vutil::container::SequenceGenerator& clientSequence() {
  static auto* generator = new vutil::container::SequenceGenerator(0);
  return *generator;
}

}  // namespace

P2PHTTPClient::P2PHTTPClient() : sequence(clientSequence().Next()) {}

int P2PHTTPClient::SendRequest(const std::string& method, const std::string& target, const char* body, int length) {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  lastTarget_ = target;
  return HTTPClient::SendRequest(method, target, body, length);
}

bool P2PHTTPClient::ShouldCloseAfterResponse() {
  if (keepConnection.load()) return false;
  return HTTPClient::ShouldCloseAfterResponse();
}

bool P2PHTTPClient::IsExpectedClose(int code) {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  if (HTTPClient::IsExpectedClose(code)) return true;
  if (!errorStatusCloses.load()) return false;
  if (code != vutil::kErrConnectionClosed && code != vutil::kErrConnectionBroken) return false;
  if (GetStatusCode().statusCode == 0 || CheckStatus() == vutil::kOk) return false;
  return !BodyUnfinished();
}

std::string P2PHTTPClient::LastTarget() {
  vnet::aio::RecursiveMutexLock lock(Mutex());
  return lastTarget_;
}

std::shared_ptr<P2PHTTPClient> makeP2PHTTPClient(vnet::aio::TransportType type,
                                                 const vnet::aio::RunnerSpec& runnerSpec) {
  std::shared_ptr<P2PHTTPClient> client(new P2PHTTPClient());
  client->InitTransport(type, runnerSpec);
  return client;
}

}  // namespace vnet::p2p
