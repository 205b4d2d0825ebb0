// MB/s through MultipartHandler::ProcessRecv for plain and AES-128-CBC
// encrypted parts of 1 KiB, 64 KiB and 500 KB, beside bare EVP AES-128-CBC
// decryption of the same ciphertext in the same run (one kept context,
// re-keyed per part as the stream restarts CBC per part), as a ratio.
// Goal for encrypted parts: at least 0.8x. The ring is filled outside the
// timed region: that is the network layer's work, not the framing's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "media/formats/bench/ratio_reporter.h"
#include "media/transport/multipart_handler.h"

namespace {

using vmedia::transport::MultipartHandler;
using vmedia::transport::NetDeviceDataHandler;
using vmedia::transport::NetDeviceDataParser;

// Key and Consumer::GetStreamCredentials both build on this nonce and the password below. They
// must keep sharing them, or the handler would be told credentials that don't match the
// ciphertext.
constexpr const char* kNonce = "b3nchN0nce";
constexpr const char* kPassword = "pw";

// Each MD5 digest is 16 bytes, exactly an AES-128 key and a CBC block, so both fit without
// cutting. The user name in the iv is a literal that GetStreamCredentials repeats; change the two
// together.
struct Key {
  uint8_t key[16];
  uint8_t iv[16];
  Key() {
    vutil::md5Digest(std::string(kNonce) + ":" + kPassword, key);
    vutil::md5Digest(std::string("admin:") + kNonce, iv);
  }
};

// Returns the ciphertext with its PKCS7 padding. All the benchmarked sizes are multiples of 16, so
// each gains a whole padding block: 1024 bytes become 1040, and 500000 become 500016.
std::string encrypt(const Key& k, const std::string& plain) {
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int last = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k.key, k.iv);
  EVP_EncryptUpdate(ctx, reinterpret_cast<uint8_t*>(out.data()), &n, reinterpret_cast<const uint8_t*>(plain.data()),
                    static_cast<int>(plain.size()));
  // Final writes the padded last block behind the n bytes already there. For 1024 bytes, n is 1024
  // and last is 16, so the resize keeps 1040.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<uint8_t*>(out.data()) + n, &last);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + last));
  return out;
}

// Takes every byte without copying it: the framing's cost alone.
class Consumer : public NetDeviceDataHandler::StatusListener {
 public:
  // Touching the last byte needs a length of at least 1. Returning the full length tells the
  // caller that nothing is left to offer again.
  vutil::Result<int32_t> OnSessionData(int32_t, const uint8_t* bytes, int32_t length, int32_t) override {
    benchmark::DoNotOptimize(bytes[length - 1]);
    taken += length;
    return vutil::Result<int32_t>::Ok(length);
  }
  // The static Take gets this object back through the context pointer, so both delivery paths add
  // to the same count.
  int OnSessionParserData(int32_t, NetDeviceDataParser& parser) override {
    return parser.ReadBody(this, &Consumer::Take) == NetDeviceDataParser::kBodyDone ? 1 : 0;
  }
  void GetStreamCredentials(std::string& user, std::string& password, std::string& keyExchange) override {
    user = "admin";
    password = kPassword;
    // The cipher, padding and nonce named here have to describe what encrypt() does.
    keyExchange = std::string("cipher=AES_128_CBC username=admin padding=PKCS7_16 algorithm=MD5 nonce=") + kNonce;
  }
  static vutil::Result<int32_t> Take(void* context, const uint8_t* bytes, int32_t length) {
    benchmark::DoNotOptimize(bytes[length - 1]);
    static_cast<Consumer*>(context)->taken += length;
    return vutil::Result<int32_t>::Ok(length);
  }
  // Bytes delivered over all iterations, after decryption for encrypted parts; multipart() checks
  // the total.
  int64_t taken = 0;
};

// Content-Length counts the body as sent, so an encrypted 1024-byte part announces 1040. The
// closing CRLF is outside that count.
std::string partOf(const std::string& body, bool encrypted) {
  std::string head = "--bnd\r\nX-Session-Id: 1\r\nContent-Type: video/h264\r\n";
  if (encrypted) head += "X-If-Encrypt: 1\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return head + body + "\r\n";
}

void multipart(benchmark::State& state, bool encrypted) {
  const int size = static_cast<int>(state.range(0));
  const Key key;
  const std::string plain(static_cast<size_t>(size), 'm');
  const std::string body = encrypted ? encrypt(key, plain) : plain;
  const std::string onePart = partOf(body, encrypted);
  // About 4 MiB of whole parts per iteration, and at least one. A plain 500000-byte part is 500078
  // bytes with its framing, which gives 8 parts.
  const int perFill = std::max(1, (4 << 20) / static_cast<int>(onePart.size()));
  std::string fill;
  for (int i = 0; i < perFill; ++i) fill += onePart;
  auto ring = std::make_shared<vutil::container::SystemBuffer>();
  ring->Allocate(static_cast<int>(fill.size()) + 1);
  Consumer consumer;
  MultipartHandler handler("--client-stream-boundary--", &consumer, false);
  handler.SetRecvBuffer(ring);
  // Given without the two leading dashes that partOf() writes before it.
  handler.SetBoundary("bnd");
  int64_t parts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ring->Reset();
    ring->Write(fill.data(), static_cast<int>(fill.size()));
    state.ResumeTiming();
    // A single call has to deliver the whole fill: parts grows by perFill whatever happened, so a
    // shortfall shows up in the check after the loop.
    handler.ProcessRecv();
    parts += perFill;
  }
  // Compares plaintext sizes, so padding left on a decrypted part (1040 bytes for 1024) fails the
  // run just as a lost part does.
  if (consumer.taken != parts * size) state.SkipWithError("parts were not delivered whole");
  state.SetBytesProcessed(parts * size);
}

void evpDecrypt(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Key key;
  const std::string cipher = encrypt(key, std::string(static_cast<size_t>(size), 'm'));
  // The extra 100 bytes approximate a part's header, which keeps the work per iteration close to
  // multipart()'s: 8 parts at 500000 bytes in both.
  const int perFill = std::max(1, (4 << 20) / static_cast<int>(cipher.size() + 100));
  std::vector<uint8_t> out(cipher.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int64_t parts = 0;
  for (auto _ : state) {
    for (int i = 0; i < perFill; ++i) {
      int n = 0;
      int last = 0;
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv);
      // With padding on, Update holds back the last block until Final has checked it. For 1040
      // bytes, n is 1024 and last is 0, because that block is all padding.
      EVP_DecryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(cipher.data()),
                        static_cast<int>(cipher.size()));
      EVP_DecryptFinal_ex(ctx, out.data() + n, &last);
      benchmark::DoNotOptimize(out[static_cast<size_t>(n + last - 1)]);
    }
    parts += perFill;
  }
  EVP_CIPHER_CTX_free(ctx);
  // Counts plaintext rather than ciphertext, as multipart() does, so the two rates can be divided.
  state.SetBytesProcessed(parts * size);
}

void BM_Multipart_Plain(benchmark::State& state) { multipart(state, false); }
void BM_Multipart_Aes(benchmark::State& state) { multipart(state, true); }
void BM_Evp_Aes128Cbc_Decrypt(benchmark::State& state) { evpDecrypt(state); }

// Rates come from wall time. The sizes are spelled again as strings in main, so a size changed
// here must change there too.
BENCHMARK(BM_Multipart_Plain)->Arg(1024)->Arg(65536)->Arg(500000)->UseRealTime();
BENCHMARK(BM_Multipart_Aes)->Arg(1024)->Arg(65536)->Arg(500000)->UseRealTime();
BENCHMARK(BM_Evp_Aes128Cbc_Decrypt)->Arg(1024)->Arg(65536)->Arg(500000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<zelbench::RatioReporter::Comparison> comparisons;
  for (const char* size : {"1024", "65536", "500000"}) {
    // Encrypted and plain parts are both set against the same EVP run of their size; only the
    // encrypted ones have a goal.
    comparisons.push_back({std::string("encrypted ") + size + " B parts", std::string("BM_Multipart_Aes/") + size,
                           std::string("BM_Evp_Aes128Cbc_Decrypt/") + size, "bare EVP", ">= 0.8x"});
    comparisons.push_back({std::string("plain ") + size + " B parts", std::string("BM_Multipart_Plain/") + size,
                           std::string("BM_Evp_Aes128Cbc_Decrypt/") + size, "bare EVP", "none (no decryption)"});
  }
  zelbench::RatioReporter reporter(std::move(comparisons), "bytes_per_second", 1e6, "MB/s");
  zelbench::runRatioRounds(5, reporter);
  benchmark::Shutdown();
  return 0;
}
