// Feeds a response through the head parser and then the chunk parser in
// pieces whose sizes the input chooses, the way a transport offers bytes:
// what a step leaves unconsumed is offered again in front of the next piece.
// Input: byte 0 = number of split sizes n (mod 8), then n bytes of sizes,
// then the response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/aio/http_chunk_parser.h"
#include "net/aio/http_response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vnet::aio;
  if (size == 0) return 0;
  const size_t splits = data[0] % 8;
  if (size < 1 + splits) return 0;
  std::vector<size_t> pieces;
  for (size_t i = 0; i < splits; ++i) pieces.push_back(static_cast<size_t>(data[1 + i]) + 1);
  const std::string input(reinterpret_cast<const char*>(data + 1 + splits), size - 1 - splits);

  std::string pending;
  size_t offered = 0;
  size_t piece = 0;
  bool headDone = false;
  HttpChunkParser parser;
  std::string body;
  auto sink = [&body](const char* d, int n) {
    if (n <= 0) abort();
    body.append(d, static_cast<size_t>(n));
    return 0;
  };
  while (offered < input.size()) {
    const size_t take = pieces.empty() ? input.size() : pieces[piece++ % pieces.size()];
    const size_t n = take < input.size() - offered ? take : input.size() - offered;
    pending.append(input, offered, n);
    offered += n;
    if (!headDone) {
      HttpResponseHead head;
      if (!parseHttpResponseHead(pending.data(), pending.size(), &head)) continue;
      if (head.headLength <= 0 || static_cast<size_t>(head.headLength) > pending.size()) abort();
      if (head.headers.size() > pending.size()) abort();
      for (const auto& [name, value] : head.headers) {
        if (name.size() > static_cast<size_t>(kMaxHeaderNameLength)) abort();
        if (value.size() > static_cast<size_t>(kMaxHeaderValueLength)) abort();
      }
      (void)leadingDecimal(head.contentLength);
      pending.erase(0, static_cast<size_t>(head.headLength));
      headDone = true;
    }
    const size_t before = body.size();
    auto step = parser.Feed(pending.data(), static_cast<int>(pending.size()), sink);
    if (step.consumed < 0 || static_cast<size_t>(step.consumed) > pending.size()) abort();
    // De-chunked bytes never outgrow the raw bytes they came from.
    if (body.size() - before > static_cast<size_t>(step.consumed)) abort();
    pending.erase(0, static_cast<size_t>(step.consumed));
    if (step.status < 0 || step.status == HttpChunkParser::kComplete) break;
  }
  return 0;
}
