// One 16-byte block through our AES helpers against OpenSSL's EVP interface
// on a context kept with its key, in the same run. The anchor is one EVP
// update of the block on that context; beside it, what a caller holding its
// own context pays per packet (restart at the IV, update, final). CBC
// without padding, a packet cipher of the encrypted transports. The closing
// lines print helper/anchor per direction (CPU time; goal: at most 2).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/aes.h"

namespace {

vutil::AesParam benchParam() {
  vutil::AesParam p;
  for (int i = 0; i < 16; ++i) {
    p.key[i] = static_cast<uint8_t>(0x10 + i);
    p.iv[i] = static_cast<uint8_t>(0xA0 + i);
  }
  p.mode = vutil::kAesModeCbc;
  p.padding = vutil::kAesNoPadding;
  return p;
}

// restart: each block starts again at the IV and finishes, as a packet does;
// otherwise the context's chain simply continues.
void evpBlock(benchmark::State& state, int encrypt, bool restart) {
  const vutil::AesParam p = benchParam();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || context == nullptr ||
      EVP_CipherInit_ex(context, cipher, nullptr, p.key, p.iv, encrypt) != 1) {
    state.SkipWithError("EVP set-up failed");
  } else {
    EVP_CIPHER_CTX_set_padding(context, 0);
    uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t out[32];
    for (auto _ : state) {
      int n = 0;
      int m = 0;
      if ((restart && EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, p.iv, encrypt) != 1) ||
          EVP_CipherUpdate(context, out, &n, in, 16) != 1 ||
          (restart && EVP_CipherFinal_ex(context, out + n, &m) != 1)) {
        state.SkipWithError("EVP failed");
        break;
      }
      benchmark::DoNotOptimize(out);
      in[0] = out[0];
    }
  }
  EVP_CIPHER_CTX_free(context);
  EVP_CIPHER_free(cipher);
}

void helperBlock(benchmark::State& state, bool encrypt) {
  const vutil::AesParam p = benchParam();
  uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[33];
  for (auto _ : state) {
    const int32_t n = encrypt ? vutil::aesEncrypt(p, in, 16, out) : vutil::aesDecrypt(p, in, 16, out);
    if (n != 16) {
      state.SkipWithError("helper failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    in[0] = out[0];
  }
}

void BM_EncryptEvpUpdate(benchmark::State& state) { evpBlock(state, 1, false); }
void BM_EncryptEvpRestart(benchmark::State& state) { evpBlock(state, 1, true); }
void BM_EncryptHelper(benchmark::State& state) { helperBlock(state, true); }
void BM_DecryptEvpUpdate(benchmark::State& state) { evpBlock(state, 0, false); }
void BM_DecryptEvpRestart(benchmark::State& state) { evpBlock(state, 0, true); }
void BM_DecryptHelper(benchmark::State& state) { helperBlock(state, false); }

BENCHMARK(BM_EncryptEvpUpdate)->Name("aes_block_encrypt/evp_update");
BENCHMARK(BM_EncryptEvpRestart)->Name("aes_block_encrypt/evp_restart");
BENCHMARK(BM_EncryptHelper)->Name("aes_block_encrypt/helper");
BENCHMARK(BM_DecryptEvpUpdate)->Name("aes_block_decrypt/evp_update");
BENCHMARK(BM_DecryptEvpRestart)->Name("aes_block_decrypt/evp_restart");
BENCHMARK(BM_DecryptHelper)->Name("aes_block_decrypt/helper");

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      nanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime() *
                                           benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                           benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* name : {"aes_block_encrypt", "aes_block_decrypt"}) {
      const auto helper = nanoseconds_.find(std::string(name) + "/helper");
      const auto evp = nanoseconds_.find(std::string(name) + "/evp_update");
      const auto restart = nanoseconds_.find(std::string(name) + "/evp_restart");
      if (helper == nanoseconds_.end() || evp == nanoseconds_.end() || restart == nanoseconds_.end()) continue;
      std::printf(
          "%s: helper %.1f ns, EVP update on a kept context %.1f ns, ratio %.2f (goal <= 2); "
          "EVP restart+update+final %.1f ns\n",
          name, helper->second, evp->second, helper->second / evp->second, restart->second);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
