#include "foundation/build_config.h"

#include <string_view>
#include <utility>

#include "foundation/hex.h"
#include "foundation/mutex.h"
#include "foundation/thread_annotations.h"

// The generated record. A build that has not been configured through
// cmake/ZelConfig.cmake gets an empty trust table (every TLS connection is
// then refused, never trusted by accident), no endpoints and no keys.
#if __has_include("zel_build_config.h")
#include "zel_build_config.h"
#define ZEL_HAVE_BUILD_CONFIG 1
#else
#define ZEL_HAVE_BUILD_CONFIG 0
#endif

namespace vutil {

namespace {

BuildConfig makeBuiltIn() {
  BuildConfig config;
#if ZEL_HAVE_BUILD_CONFIG
  for (const ZelTrustRow& row : kZelTrustRows) {
    TrustEntry* entry = nullptr;
    for (auto& existing : config.trustTable) {
      if (existing.pattern == row.pattern) entry = &existing;
    }
    if (entry == nullptr) {
      config.trustTable.push_back(TrustEntry{row.pattern, {}});
      entry = &config.trustTable.back();
    }
    entry->rootPems.emplace_back(row.pem);
  }
  const auto endpoint = [](ZelEndpointIndex index) {
    return CloudEndpoint{kZelEndpointRows[index].host, kZelEndpointRows[index].port};
  };
  config.cloudApi = endpoint(kZelCloudApi);
  config.productCloud = endpoint(kZelProductCloud);
  config.deviceCloud = endpoint(kZelDeviceCloud);
  config.productBasicCloud = endpoint(kZelProductBasicCloud);
  config.scheme1AccessKey = kZelScheme1AccessKey;
  config.scheme1SecretKey = kZelScheme1SecretKey;
  config.statistics = CloudEndpoint{kZelStatisticsEndpoint.host, kZelStatisticsEndpoint.port};
  config.statisticsAppKey = kZelStatisticsAppKey;
  const auto fromHex = [](std::string_view hex) {
    std::string bytes(hex.size() / 2, '\0');
    const int32_t n = hexDecode(hex, static_cast<int32_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data()));
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  };
  config.digestScrambleKey = fromHex(kZelDigestScrambleKeyHex);
  config.digestScrambleFiller = fromHex(kZelDigestScrambleFillerHex);
  config.digestScrambleTable = fromHex(kZelDigestScrambleTableHex);
  config.streamKeySecret = kZelStreamKeySecret;
#endif
  return config;
}

struct ConfigState {
  Mutex mutex;
  BuildConfig current ZEL_GUARDED_BY(mutex);
  uint64_t generation ZEL_GUARDED_BY(mutex) = 1;
};

// Never destroyed: readers may run during static destruction.
ConfigState& state() {
  static ConfigState* s = [] {
    auto* created = new ConfigState();
    MutexLock lock(created->mutex);
    created->current = makeBuiltIn();
    return created;
  }();
  return *s;
}

}  // namespace

BuildConfig buildConfig() {
  auto& s = state();
  MutexLock lock(s.mutex);
  return s.current;
}

uint64_t buildConfigGeneration() {
  auto& s = state();
  MutexLock lock(s.mutex);
  return s.generation;
}

BuildConfig builtInBuildConfig() { return makeBuiltIn(); }

void setBuildConfigForTesting(const BuildConfig& config) {
  auto& s = state();
  MutexLock lock(s.mutex);
  s.current = config;
  ++s.generation;
}

void resetBuildConfigForTesting() { setBuildConfigForTesting(makeBuiltIn()); }

ScopedBuildConfigOverride::ScopedBuildConfigOverride(const BuildConfig& config) : previous_(buildConfig()) {
  setBuildConfigForTesting(config);
}

ScopedBuildConfigOverride::~ScopedBuildConfigOverride() { setBuildConfigForTesting(previous_); }

}  // namespace vutil
