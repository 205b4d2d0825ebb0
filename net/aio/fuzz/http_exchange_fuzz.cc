// Drives the HTTP client's whole read side with bytes as if a transport had
// received them: status lines and heads, interim heads, redirects, pipelined
// responses, chunked bodies with trailers, bodies until close, in either
// delivery mode, read through the scratch buffer or a receive ring. The
// transport here queues what the client leaves unconsumed and offers it
// again in front of the next piece, as the real ones do, and ends the input
// with the peer's close.
//
// Input: byte 0 = options (bit 0 incremental, bit 1 head delivery, bit 2
// receive ring, bit 3 keep-alive, bits 4-5 method, bit 6 small body limit,
// bit 7 orderly close at the end); byte 1 = requests the client may send
// after the first (mod 4); byte 2 = number of split sizes n (mod 8), then n
// bytes of sizes, then the bytes from the peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "foundation/system_buffer.h"
#include "net/aio/http_client.h"
#include "net/aio/instance.h"

namespace {

using vnet::aio::Client;
using vnet::aio::InstanceContext;

class FeedTransport : public Client {
 public:
  int Connect(const std::string&, int) override { return 0; }
  vutil::Result<int> Send(const char*, int length) override {
    if (closed) return vutil::Result<int>::Error(vutil::kErrNotConnected);
    return vutil::Result<int>::Ok(length);
  }
  int Close() override {
    closed = true;
    return 0;
  }
  int SetRemainedReadTiming(int64_t) override { return 0; }
  int SetReadHighWatermark(int) override { return 0; }

  bool closed = false;
};

// What the peer sent that the client has not consumed yet.
class FeedContext : public InstanceContext {
 public:
  vutil::Result<int> OnRead(char* buffer, int length) override {
    const int n = std::min<int>(length, static_cast<int>(pending.size()));
    std::memcpy(buffer, pending.data(), static_cast<size_t>(n));
    lastRead = n;
    return vutil::Result<int>::Ok(n);
  }

  std::string pending;
  int lastRead = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::aio;
  if (size < 3) return 0;
  const uint8_t options = data[0];
  const bool incremental = options & 0x01;
  const bool ring = incremental && (options & 0x04);
  int followUps = data[1] % 4;
  const size_t splits = data[2] % 8;
  if (size < 3 + splits) return 0;
  std::vector<size_t> pieces;
  for (size_t i = 0; i < splits; ++i) pieces.push_back(static_cast<size_t>(data[3 + i]) + 1);
  const std::string input(reinterpret_cast<const char*>(data + 3 + splits), size - 3 - splits);
  static const char* const kMethods[] = {"GET", "HEAD", "PUT", "POST"};
  const char* method = kMethods[(options >> 4) & 3];

  auto transport = std::make_shared<FeedTransport>();
  {
    RecursiveMutexLock lock(transport->Mutex());
    transport->host = "device.test";
    transport->port = 80;
  }
  auto client = HTTPClient::CreateOver(transport);
  client->SetDeliveryMode(incremental ? HttpDeliveryMode::kIncremental : HttpDeliveryMode::kWholeResponse);
  client->deliverHead = (options & 0x02) != 0;
  const int64_t bodyLimit = (options & 0x40) ? 64 : HTTPClient::kDefaultMaxBodySize;
  client->SetMaxBodySize(bodyLimit);
  std::shared_ptr<vutil::container::SystemBuffer> buffer;
  if (ring) {
    buffer = std::make_shared<vutil::container::SystemBuffer>();
    if (!buffer->Allocate(512)) abort();
    client->SetReceiveBuffer(buffer);
  }

  size_t delivered = 0;
  HTTPClient* raw = client.get();
  HttpCallbacks callbacks;
  callbacks.onError = [](int code) {
    if (code >= 0) abort();
  };
  callbacks.onData = [&](const char* d, int n) {
    if (n < 0 || (n > 0 && d == nullptr)) abort();
    if (!incremental && n > bodyLimit) abort();
    delivered += static_cast<size_t>(n);
    if (followUps > 0) {
      --followUps;
      raw->SendRequest("GET", "/next", nullptr, 0);
    }
  };
  client->SetCallbacks(callbacks, false);
  client->SetRequestHeader("Connection", (options & 0x08) ? "keep-alive" : "close");
  client->SendRequest(method, "/first", "{}", 2);

  FeedContext context;
  size_t offered = 0;
  size_t piece = 0;
  while (offered < input.size() && !transport->closed) {
    const size_t take = pieces.empty() ? input.size() : pieces[piece++ % pieces.size()];
    const size_t n = std::min(take, input.size() - offered);
    context.pending.append(input, offered, n);
    offered += n;
    // A real transport offers again what is left until nothing more goes.
    for (int round = 0; round < 64 && !context.pending.empty() && !transport->closed; ++round) {
      context.lastRead = 0;
      auto read = transport->ReadOnce(context, static_cast<int>(context.pending.size()));
      if (!read.ok()) abort();  // nothing here can fail to read
      const int consumed = read.value();
      if (consumed < 0 || consumed > context.lastRead) abort();
      context.pending.erase(0, static_cast<size_t>(consumed));
      if (buffer) (void)buffer->Consume(buffer->Size());  // the ring's reader keeps up
      if (consumed == 0) break;
    }
  }
  if (!transport->closed) {
    transport->ReportError((options & 0x80) ? vutil::kErrConnectionClosed : vutil::kErrConnectionBroken, true);
  }
  // De-chunked or not, the client never hands out more than it was given.
  if (delivered > offered) abort();
  (void)client->GetStatusCode();
  (void)client->CheckStatus();
  (void)client->IsChunked();
  (void)client->ShouldCloseAfterResponse();
  return 0;
}
